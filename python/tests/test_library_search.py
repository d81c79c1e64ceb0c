"""Where the client library is looked for, and what is said when it is not
found."""

import os

import pytest

from zelnor import LIBRARY_ENV_VAR, LibraryNotFoundError, find_library
from zelnor import _locate


@pytest.fixture(scope="module")
def built_library():
    """The path of the library this build made."""
    return find_library().path


@pytest.fixture
def places(tmp_path, built_library):
    """A package folder inside a checkout-like folder with a build tree, and
    the other places, each empty until a test links the built library into
    it."""

    class Places:
        checkout = tmp_path / "checkout"
        package_dir = checkout / "python" / "zelnor"
        argument = tmp_path / "argument" / "libKavZelnor.so"
        environment = tmp_path / "environment" / "libKavZelnor.so"
        package = package_dir / _locate.library_file_name()
        build_tree = checkout / "build" / "lib" / _locate.library_file_name()

        def put(self, where):
            path = getattr(self, where)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.symlink_to(built_library)
            return str(path)

    places = Places()
    places.package_dir.mkdir(parents=True)
    (places.checkout / "include").mkdir(parents=True)
    (places.checkout / "include" / "KavZelnor.h").touch()
    return places


def search(places, argument=None, environ=None):
    return find_library(argument, environ or {}, places.package_dir)


@pytest.mark.parametrize(
    "present, expected",
    [
        (["argument", "environment", "package"], "argument"),
        (["environment", "package"], "environment"),
        (["package"], "package"),
    ],
)
def test_the_first_place_that_has_the_library_wins(places, present, expected):
    paths = {where: places.put(where) for where in present}
    environ = {LIBRARY_ENV_VAR: paths["environment"]} if "environment" in paths else {}
    library = search(places, paths.get("argument"), environ)
    assert library.path == paths[expected]
    assert library.OVX_Close(None) == 20  # a working copy: a null handle is refused


# A library planted in a build tree above the package (a folder others may
# write to, with --target or PYTHONPATH) is never loaded unless named.
def test_a_build_tree_above_the_package_is_not_searched(places, monkeypatch):
    places.put("build_tree")
    monkeypatch.setattr(_locate, "system_names", lambda: ["libKavZelnorAbsent.so"])
    with pytest.raises(LibraryNotFoundError) as raised:
        search(places)
    assert str(places.build_tree) not in str(raised.value)
    assert search(places, environ={LIBRARY_ENV_VAR: str(places.build_tree)}).path == str(places.build_tree)


# A relative name is the file in the current folder, loaded from there by
# its absolute path, never by the system's search.
@pytest.mark.parametrize("given_by", ["argument", "environment"])
def test_a_relative_path_is_loaded_from_the_current_folder(places, monkeypatch, given_by):
    path = places.put("environment")
    monkeypatch.chdir(places.environment.parent)
    name = places.environment.name
    argument, environ = (name, {}) if given_by == "argument" else (None, {LIBRARY_ENV_VAR: name})
    library = search(places, argument, environ)
    assert library.path == path


# An extension library that belongs with another client library version.
@pytest.mark.parametrize("offset", [1, -1, 1 << 8, 1 << 16])
def test_an_extension_library_of_another_version_is_refused(built_library, offset):
    client = find_library(built_library)
    loaded = _locate.client_version(client)
    assert loaded is not None, "the build's library file carries its version"

    class OtherExt:
        path = "other"

        def ZLX_ClientVersion(self):
            return loaded + offset

    with pytest.raises(_locate.LibraryMismatchError):
        _locate.check_pair(client, OtherExt())


def test_the_built_pair_belongs_together(built_library):
    from zelnor import _facts

    _locate.check_pair(find_library(built_library), _facts.library())


@pytest.mark.parametrize("given_by", ["argument", "environment"])
def test_a_given_path_without_a_library_is_named_and_nothing_else_is_tried(places, given_by):
    places.put("build_tree")
    missing = str(places.argument)
    argument, environ = (missing, {}) if given_by == "argument" else (None, {LIBRARY_ENV_VAR: missing})
    with pytest.raises(LibraryNotFoundError, match=f"no client library at {missing}"):
        search(places, argument, environ)


def test_a_file_that_does_not_load_is_named_with_the_reason(places):
    not_a_library = places.package
    not_a_library.write_text("not a shared library\n")
    with pytest.raises(LibraryNotFoundError, match=f"{not_a_library} does not load"):
        search(places)


def test_the_error_lists_every_place_tried(places, monkeypatch):
    monkeypatch.setattr(_locate, "system_names", lambda: ["libKavZelnorAbsent.so"])
    with pytest.raises(LibraryNotFoundError) as raised:
        search(places)
    message = str(raised.value)
    assert str(places.package) in message
    assert "libKavZelnorAbsent.so (the system's search)" in message
    assert LIBRARY_ENV_VAR in message
