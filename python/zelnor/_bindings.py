"""The library's calls as ctypes functions with their C signatures."""

from __future__ import annotations

import ctypes
import sys
from ctypes import POINTER, c_char_p, c_int32, c_uint16, c_uint32, c_void_p
from typing import Dict, List, Tuple

_LENGTH = POINTER(c_int32)

# Result type and argument types of each call, as KavZelnor.h declares them
# (the OVX_ names, which are the cdecl entry points on 32-bit Windows).
_SIGNATURES: Dict[str, Tuple[type, List[type]]] = {
    "OVX_Connect": (c_void_p, [c_char_p, c_int32, c_uint16]),
    "OVX_SetFreq": (c_int32, [c_void_p, c_int32]),
    "OVX_SetBlockSize": (c_int32, [c_void_p, c_int32]),
    "OVX_Go": (c_int32, [c_void_p]),
    "OVX_SetTimeout": (c_int32, [c_void_p, c_int32]),
    "OVX_GetData": (c_int32, [c_void_p, _LENGTH, c_void_p]),
    "OVX_PutData": (c_int32, [c_void_p, _LENGTH, c_void_p]),
    "OVX_Close": (c_int32, [c_void_p]),
    "OVX_GoClear": (c_int32, [c_void_p]),
    "OVX_Clear": (c_int32, [c_void_p]),
    "OVX_SetMDIO1": (c_int32, [c_void_p, c_uint32, c_int32]),
    "OVX_SetAZero": (c_int32, [c_void_p, c_int32]),
    "OVX_SetPacketBits": (c_int32, [c_void_p, c_int32]),
    "OVX_GetAllPackets": (c_int32, [c_void_p, _LENGTH, c_void_p, _LENGTH, c_void_p]),
    "OVX_GetLatestPacketAndDiscard": (c_int32, [c_void_p, _LENGTH, c_void_p, _LENGTH, c_void_p]),
}

_ON_WINDOWS = sys.platform == "win32"



def bind_calls(target: object, dll: ctypes.CDLL, signatures: Dict[str, Tuple[type, List[type]]]) -> None:
    """Gives target each of the library's calls by its C name, typed."""
    for name, (result, arguments) in signatures.items():
        function = getattr(dll, name)
        function.restype = result
        function.argtypes = arguments
        setattr(target, name, function)

class Library:
    """One loaded copy of the library: its calls by their C names, and the
    calling thread's last-error value as the last call left it."""

    def __init__(self, path: str) -> None:
        # The library reports OVX_Connect's code and a device status through
        # the thread's last-error value: errno here, GetLastError on Windows.
        if _ON_WINDOWS:
            self._dll = ctypes.CDLL(path, use_last_error=True)
        else:
            self._dll = ctypes.CDLL(path, use_errno=True)
        self.path = path
        bind_calls(self, self._dll, _SIGNATURES)

    def last_error(self) -> int:
        """The calling thread's last-error value after its latest call."""
        return ctypes.get_last_error() if _ON_WINDOWS else ctypes.get_errno()

    def __repr__(self) -> str:
        return f"<zelnor library {self.path}>"
