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
    """A package folder and a repository checkout with its build tree, each
    empty until a test links the built library into it."""

    class Places:
        package_dir = tmp_path / "site" / "zelnor"
        repository = tmp_path / "checkout"
        argument = tmp_path / "argument" / "libKavZelnor.so"
        environment = tmp_path / "environment" / "libKavZelnor.so"
        package = package_dir / _locate.library_file_name()
        build_tree = _locate.build_tree_library(repository)

        def put(self, where):
            path = getattr(self, where)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.symlink_to(built_library)
            return str(path)

    places = Places()
    places.package_dir.mkdir(parents=True)
    (places.repository / "include").mkdir(parents=True)
    (places.repository / "include" / "KavZelnor.h").touch()
    return places


def search(places, argument=None, environ=None):
    return find_library(argument, environ or {}, places.package_dir, places.repository)


@pytest.mark.parametrize(
    "present, expected",
    [
        (["argument", "environment", "package", "build_tree"], "argument"),
        (["environment", "package", "build_tree"], "environment"),
        (["package", "build_tree"], "package"),
        (["build_tree"], "build_tree"),
    ],
)
def test_the_first_place_that_has_the_library_wins(places, present, expected):
    paths = {where: places.put(where) for where in present}
    environ = {LIBRARY_ENV_VAR: paths["environment"]} if "environment" in paths else {}
    library = search(places, paths.get("argument"), environ)
    assert library.path == paths[expected]
    assert library.OVX_Close(None) == 20  # a working copy: a null handle is refused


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
    # A checkout without the header is not this repository: its build tree is
    # not searched.
    os.remove(places.repository / "include" / "KavZelnor.h")
    places.put("build_tree")
    monkeypatch.setattr(_locate, "system_names", lambda: ["libKavZelnorAbsent.so"])
    with pytest.raises(LibraryNotFoundError) as raised:
        search(places)
    message = str(raised.value)
    assert str(places.package) in message
    assert "libKavZelnorAbsent.so (the system's search)" in message
    assert str(places.build_tree) not in message
    assert LIBRARY_ENV_VAR in message
