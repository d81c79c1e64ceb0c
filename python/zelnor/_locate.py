"""Finding the client library and loading it.

Places, in order: the path passed in, the ZELNOR_LIBRARY environment
variable, next to this package (where packaging puts it), and the system's
own search. A path given in either of the first two ways is final: if it
does not load, there is no falling back to another copy. A relative one is
taken from the current folder when it is given, never by the system's
search. Nothing else is guessed: a build tree is used only when one of those
two names its library, so a folder that others can write to, next to or
above the package, is never searched.

The extension library is looked for in the same places (its own variable
first, then beside the client library that ZELNOR_LIBRARY names), and
check_pair refuses an extension library that belongs with another version
of the client library than the one loaded.
"""

from __future__ import annotations

import ctypes
import os
import re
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


class LibraryNotFoundError(OSError):
    """The client library could not be found or loaded; the message names
    every place that was tried."""


class LibraryMismatchError(LibraryNotFoundError):
    """The extension library loaded belongs with another version of the
    client library than the one loaded."""


_CLIENT = "KavZelnor"
_EXT = "KavZelnorExt"


def library_file_name(stem: str = _CLIENT) -> str:
    return f"{stem}.dll" if _ON_WINDOWS else f"lib{stem}.so"


def system_names(stem: str = _CLIENT) -> List[str]:
    """Names for the system's search: the run-time name of an installed
    library first, then the development link."""
    if _ON_WINDOWS:
        return [library_file_name(stem)]
    return [f"lib{stem}.so.1", library_file_name(stem)]


# A place to look: what to tell the user, and the path or name to load.
_Place = Tuple[str, str]


def _explicit_place(path: Optional[Union[str, os.PathLike]], environ: Mapping[str, str]) -> Optional[_Place]:
    # Made absolute here: a bare file name would otherwise be checked in the
    # current folder and then loaded by the system's search, from elsewhere.
    if path is not None:
        return ("the path passed in", os.path.abspath(os.fspath(path)))
    if environ.get(LIBRARY_ENV_VAR):
        return (f"{LIBRARY_ENV_VAR}", os.path.abspath(environ[LIBRARY_ENV_VAR]))
    return None


def _load(path: str) -> Library:
    try:
        return Library(path)
    except (OSError, AttributeError) as error:  # not loadable, or not this library
        raise LibraryNotFoundError(f"the client library at {path} does not load: {error}") from error


def find_library(
    path: Optional[Union[str, os.PathLike]] = None,
    environ: Mapping[str, str] = os.environ,
    package_dir: Path = PACKAGE_DIR,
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
    bundled = str(package_dir / library_file_name())
    if os.path.isfile(bundled):
        return _load(bundled)
    tried.append(f"{bundled} (next to the package): no such file")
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


def find_ext_library(environ: Mapping[str, str] = os.environ, package_dir: Path = PACKAGE_DIR) -> "ExtLibrary":
    """Loads the extension library: from EXT_LIBRARY_ENV_VAR, else beside the
    client library that LIBRARY_ENV_VAR names, else where the client library
    is looked for (next to the package, the system's search)."""
    from ._facts import ExtLibrary

    def load(file: str) -> ExtLibrary:
        try:
            return ExtLibrary(file)
        except (OSError, AttributeError) as error:
            raise LibraryNotFoundError(f"the extension library at {file} does not load: {error}") from error

    if environ.get(EXT_LIBRARY_ENV_VAR):
        return load(os.path.abspath(environ[EXT_LIBRARY_ENV_VAR]))
    places = []
    if environ.get(LIBRARY_ENV_VAR):
        places.append(str(Path(os.path.abspath(environ[LIBRARY_ENV_VAR])).parent / library_file_name(_EXT)))
    places.append(str(package_dir / library_file_name(_EXT)))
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


# The version a library's real file name carries ("libKavZelnor.so.1.0.0").
_FILE_VERSION = re.compile(r"\.so\.(\d+)\.(\d+)\.(\d+)$")


def version_number(major: int, minor: int, patch: int) -> int:
    """A version as ZLX_Version gives it."""
    return (major << 16) | (minor << 8) | patch


def _loaded_file(function: object) -> Optional[str]:
    """The file the loaded function comes from, where the system tells it."""
    if _ON_WINDOWS:
        return None

    class _DlInfo(ctypes.Structure):
        _fields_ = [
            ("dli_fname", ctypes.c_char_p),
            ("dli_fbase", ctypes.c_void_p),
            ("dli_sname", ctypes.c_char_p),
            ("dli_saddr", ctypes.c_void_p),
        ]

    try:
        dladdr = ctypes.CDLL(None).dladdr
    except AttributeError:
        return None
    info = _DlInfo()
    if not dladdr(ctypes.cast(function, ctypes.c_void_p), ctypes.byref(info)) or not info.dli_fname:
        return None
    return os.fsdecode(info.dli_fname)


def client_version(library: Library) -> Optional[int]:
    """The client library's version, from the real name of the file it was
    loaded from; None where that name carries none (a Windows DLL)."""
    file = _loaded_file(library.OVX_Connect)
    if file is None:
        return None
    match = _FILE_VERSION.search(os.path.realpath(file))
    return None if match is None else version_number(*(int(part) for part in match.groups()))


def check_pair(library: Library, ext: "ExtLibrary") -> None:
    """Raises LibraryMismatchError when the extension library belongs with
    another version of the client library than the loaded one."""
    loaded = client_version(library)
    wanted = ext.ZLX_ClientVersion()
    if loaded is not None and loaded != wanted:
        raise LibraryMismatchError(
            f"the extension library {ext.path} belongs with client library version {_version_text(wanted)}, "
            f"and {library.path} is version {_version_text(loaded)}; load the two from one installation"
        )


def _version_text(number: int) -> str:
    return f"{number >> 16}.{(number >> 8) & 0xFF}.{number & 0xFF}"
