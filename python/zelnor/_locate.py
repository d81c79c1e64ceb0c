"""Finding the client library and loading it.

Places, in order: the path passed in, the ZELNOR_LIBRARY environment
variable, next to this package (where packaging puts it), the build tree when
the package runs from the repository, and the system's own search. A path
given in either of the first two ways is final: if it does not load, there is
no falling back to another copy.
"""

from __future__ import annotations

import os
import struct
import sys
import threading
from pathlib import Path
from typing import TYPE_CHECKING, Dict, List, Mapping, Optional, Tuple, Union

from ._bindings import Library

if TYPE_CHECKING:
    from ._facts import ExtLibrary

LIBRARY_ENV_VAR = "ZELNOR_LIBRARY"
EXT_LIBRARY_ENV_VAR = "ZELNOR_EXT_LIBRARY"

_ON_WINDOWS = sys.platform == "win32"
PACKAGE_DIR = Path(__file__).resolve().parent
# The repository root, when the package runs from its python/ folder there.
_REPOSITORY = PACKAGE_DIR.parent.parent


class LibraryNotFoundError(OSError):
    """The client library could not be found or loaded; the message names
    every place that was tried."""


_CLIENT = "KavZelnor"
_EXT = "KavZelnorExt"


def library_file_name(stem: str = _CLIENT) -> str:
    return f"{stem}.dll" if _ON_WINDOWS else f"lib{stem}.so"


def build_tree_library(repository: Path, stem: str = _CLIENT) -> Path:
    """The library as the repository's default build (or, on Windows, the
    build of this Python's width) leaves it."""
    if _ON_WINDOWS:
        width = "win64" if struct.calcsize("P") == 8 else "win32"
        return repository / f"build-{width}" / "bin" / library_file_name(stem)
    return repository / "build" / "lib" / library_file_name(stem)


def system_names(stem: str = _CLIENT) -> List[str]:
    """Names for the system's search: the run-time name of an installed
    library first, then the development link."""
    if _ON_WINDOWS:
        return [library_file_name(stem)]
    return [f"lib{stem}.so.1", library_file_name(stem)]


# A place to look: what to tell the user, and the path or name to load.
_Place = Tuple[str, str]


def _explicit_place(path: Optional[Union[str, os.PathLike]], environ: Mapping[str, str]) -> Optional[_Place]:
    if path is not None:
        return ("the path passed in", os.fspath(path))
    if environ.get(LIBRARY_ENV_VAR):
        return (f"{LIBRARY_ENV_VAR}", environ[LIBRARY_ENV_VAR])
    return None


def _file_places(package_dir: Path, repository: Path) -> List[_Place]:
    places = [("next to the package", str(package_dir / library_file_name()))]
    # The header marks a checkout of this repository rather than any folder
    # that happens to sit two levels above an installed package.
    if (repository / "include" / "KavZelnor.h").is_file():
        places.append(("the repository's build tree", str(build_tree_library(repository))))
    return places


def _load(path: str) -> Library:
    try:
        return Library(path)
    except (OSError, AttributeError) as error:  # not loadable, or not this library
        raise LibraryNotFoundError(f"the client library at {path} does not load: {error}") from error


def find_library(
    path: Optional[Union[str, os.PathLike]] = None,
    environ: Mapping[str, str] = os.environ,
    package_dir: Path = PACKAGE_DIR,
    repository: Path = _REPOSITORY,
) -> Library:
    """Loads the client library from the first place that has it.

    Raises LibraryNotFoundError naming the places tried when none has it, or
    naming the file when a file that is there does not load.
    """
    explicit = _explicit_place(path, environ)
    if explicit is not None:
        where, file = explicit
        if not os.path.isfile(file):
            raise LibraryNotFoundError(f"no client library at {file} (from {where})")
        return _load(file)
    tried = []
    for where, file in _file_places(package_dir, repository):
        if os.path.isfile(file):
            return _load(file)
        tried.append(f"{file} ({where}): no such file")
    for name in system_names():
        try:
            return Library(name)
        except (OSError, AttributeError) as error:
            tried.append(f"{name} (the system's search): {error}")
    raise LibraryNotFoundError(
        "the client library was not found; set "
        f"{LIBRARY_ENV_VAR} to its path or pass library=. Tried:\n  " + "\n  ".join(tried)
    )


_loaded: Dict[Optional[str], Library] = {}
_loading = threading.Lock()


def load_library(path: Optional[Union[str, os.PathLike]] = None) -> Library:
    """The library for connect(): found once per path argument and kept."""
    key = None if path is None else os.fspath(path)
    with _loading:
        if key not in _loaded:
            _loaded[key] = find_library(key)
        return _loaded[key]


def find_ext_library(environ: Mapping[str, str] = os.environ) -> "ExtLibrary":
    """Loads the extension library: from EXT_LIBRARY_ENV_VAR, else beside the
    client library that LIBRARY_ENV_VAR names, else where the client library
    is looked for (next to the package, the build tree, the system)."""
    from ._facts import ExtLibrary

    def load(file: str) -> ExtLibrary:
        try:
            return ExtLibrary(file)
        except (OSError, AttributeError) as error:
            raise LibraryNotFoundError(f"the extension library at {file} does not load: {error}") from error

    if environ.get(EXT_LIBRARY_ENV_VAR):
        return load(environ[EXT_LIBRARY_ENV_VAR])
    places = []
    if environ.get(LIBRARY_ENV_VAR):
        places.append(str(Path(environ[LIBRARY_ENV_VAR]).parent / library_file_name(_EXT)))
    places.append(str(PACKAGE_DIR / library_file_name(_EXT)))
    if (_REPOSITORY / "include" / "KavZelnorExt.h").is_file():
        places.append(str(build_tree_library(_REPOSITORY, _EXT)))
    tried = []
    for file in places:
        if os.path.isfile(file):
            return load(file)
        tried.append(f"{file}: no such file")
    for name in system_names(_EXT):
        try:
            return ExtLibrary(name)
        except (OSError, AttributeError) as error:
            tried.append(f"{name} (the system's search): {error}")
    raise LibraryNotFoundError(
        f"the extension library was not found; set {EXT_LIBRARY_ENV_VAR} to its path. Tried:\n  " + "\n  ".join(tried)
    )
