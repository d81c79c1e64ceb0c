"""The protocol's facts and the asking calls, from the extension library
(KavZelnorExt), so that the package restates none of them: the port table,
the counter table, the result codes and their meanings.

The library is found as the client library is (see _locate), on first use,
and kept.
"""

from __future__ import annotations

import ctypes
import functools
import math
import threading
import time
from ctypes import POINTER, Structure, c_char_p, c_int32, c_uint16, c_uint32, c_uint64, c_void_p
from typing import Dict, List, Optional, Tuple

from ._bindings import bind_calls

# The most counters ZLX_COUNTS carries (ZLX_MAX_COUNTERS in KavZelnorExt.h):
# the structure's layout, which ctypes must be told. The structure carries
# its size, so a library with more counters or fields writes only what this
# layout has room for.
_MAX_COUNTERS = 32
_TEXT_BYTES = 256


class Counts(Structure):
    """ZLX_COUNTS."""

    _fields_ = [
        ("size", c_uint32),
        ("status", c_uint32),
        ("working", c_int32),
        ("queued", c_int32),
        ("clockReported", c_int32),
        ("clockHz", c_int32),
        ("counterCount", c_uint32),
        ("values", c_uint64 * _MAX_COUNTERS),
    ]


# ZLX_SERVER's layout (KavZelnorExt.h): its text sizes, its room for ports,
# and the most servers a browse keeps.
_INSTANCE_BYTES = 64
_HOST_BYTES = 256
_ADDRESS_BYTES = 16
_VERSION_BYTES = 33
_MAX_SERVER_PORTS = 4
_MAX_SERVERS_FOUND = 64


class FoundPort(Structure):
    """ZLX_FOUND_PORT."""

    _fields_ = [
        ("isInput", c_int32),
        ("index", c_uint16),
        ("tcpPort", c_uint16),
        ("tag", c_uint32),
        ("working", c_int32),
        ("status", c_uint32),
    ]


class Server(Structure):
    """ZLX_SERVER."""

    _fields_ = [
        ("size", c_uint32),
        ("name", ctypes.c_char * _INSTANCE_BYTES),
        ("host", ctypes.c_char * _HOST_BYTES),
        ("address", ctypes.c_char * _ADDRESS_BYTES),
        ("version", ctypes.c_char * _VERSION_BYTES),
        ("portCount", c_uint32),
        ("ports", FoundPort * _MAX_SERVER_PORTS),
    ]


_INT = POINTER(c_int32)
_SIGNATURES: Dict[str, Tuple[type, List[type]]] = {
    "ZLX_ServerPortCount": (c_uint32, []),
    "ZLX_ServerPort": (c_int32, [c_uint32, _INT, POINTER(c_uint16)]),
    "ZLX_MaxPortIndex": (c_uint16, []),
    "ZLX_TcpPort": (c_uint16, [c_int32, c_uint16]),
    "ZLX_PortName": (c_char_p, [c_int32, c_uint16]),
    "ZLX_ParsePort": (c_int32, [c_char_p, _INT, POINTER(c_uint16)]),
    "ZLX_ServerPortHelp": (c_char_p, []),
    "ZLX_ResultText": (c_int32, [c_int32, c_char_p, c_uint32]),
    "ZLX_ResultName": (c_char_p, [c_int32]),
    "ZLX_ResultCode": (c_int32, [c_uint32]),
    "ZLX_CounterCount": (c_uint32, []),
    "ZLX_CounterKey": (c_char_p, [c_uint32]),
    "ZLX_CounterSumKey": (c_char_p, [c_uint32]),
    "ZLX_Open": (c_void_p, [c_char_p, c_uint16, c_uint32, _INT]),
    "ZLX_ReadCounts": (c_int32, [c_void_p, c_uint32, POINTER(Counts)]),
    "ZLX_Close": (c_int32, [c_void_p]),
    "ZLX_Version": (c_uint32, []),
    "ZLX_ClientVersion": (c_uint32, []),
    "ZLX_Discover": (c_int32, [c_uint32, POINTER(Server), c_uint32, POINTER(c_uint32)]),
    "ZLX_DeviceStatusText": (c_char_p, [c_uint32]),
}


class ExtLibrary:
    """One loaded copy of the extension library, its calls by their C names."""

    def __init__(self, path: str) -> None:
        self._dll = ctypes.CDLL(path)
        self.path = path
        bind_calls(self, self._dll, _SIGNATURES)

    def __repr__(self) -> str:
        return f"<zelnor extension library {self.path}>"


_library: Optional[ExtLibrary] = None
_loading = threading.Lock()


def library() -> ExtLibrary:
    global _library
    with _loading:
        if _library is None:
            from ._locate import find_ext_library

            _library = find_ext_library()
        return _library


def server_ports() -> Tuple[Tuple[bool, int], ...]:
    """(is_input, index) of each of a server's ports, in its table's order."""
    ext = library()
    ports = []
    for position in range(ext.ZLX_ServerPortCount()):
        is_input, index = c_int32(), c_uint16()
        ext.ZLX_ServerPort(position, ctypes.byref(is_input), ctypes.byref(index))
        ports.append((is_input.value != 0, index.value))
    return tuple(ports)


def max_port_index() -> int:
    return library().ZLX_MaxPortIndex()


def port_name(is_input: bool, index: int) -> str:
    return library().ZLX_PortName(1 if is_input else 0, index).decode()


def tcp_port(is_input: bool, index: int) -> int:
    return library().ZLX_TcpPort(1 if is_input else 0, index)


def parse_port_text(text: str) -> Optional[Tuple[bool, int]]:
    """The server port a name or TCP port number stands for; None for any
    other text."""
    is_input, index = c_int32(), c_uint16()
    try:
        encoded = text.encode()
    except UnicodeError:
        return None
    if b"\x00" in encoded or not library().ZLX_ParsePort(encoded, ctypes.byref(is_input), ctypes.byref(index)):
        return None
    return is_input.value != 0, index.value


def result_name(code: int) -> Optional[str]:
    name = library().ZLX_ResultName(code)
    return None if name is None else name.decode()


def result_code(name: str) -> int:
    """The number of the result code KavZelnor.h names so."""
    return _result_codes()[name]


@functools.lru_cache(maxsize=None)
def _result_codes() -> Dict[str, int]:
    ext = library()
    codes = {}
    position = 0
    while (code := ext.ZLX_ResultCode(position)) != 0:
        name = result_name(code)
        if name is not None:
            codes[name] = code
        position += 1
    return codes


def result_text(code: int) -> str:
    buffer = ctypes.create_string_buffer(_TEXT_BYTES)
    library().ZLX_ResultText(code, buffer, _TEXT_BYTES)
    return buffer.value.decode()


def counter_keys() -> Tuple[str, ...]:
    ext = library()
    return tuple(ext.ZLX_CounterKey(index).decode() for index in range(ext.ZLX_CounterCount()))


def counter_sums() -> Dict[str, Tuple[str, ...]]:
    """{sum key: the keys of the counters it adds up}."""
    ext = library()
    sums: Dict[str, List[str]] = {}
    for index in range(ext.ZLX_CounterCount()):
        sum_key = ext.ZLX_CounterSumKey(index).decode()
        if sum_key:
            sums.setdefault(sum_key, []).append(ext.ZLX_CounterKey(index).decode())
    return {key: tuple(members) for key, members in sums.items()}


def read_counts(host: str, tcp: int, timeout_ms: int) -> Tuple[int, int, Optional[Counts]]:
    """(the connect code, the counters call's code, the counts when it is 0)
    of one port, over an asker of its own; timeout_ms (at least 1) bounds the
    whole of it, the connection and the answer together."""
    ext = library()
    code = c_int32()
    deadline = time.monotonic() + timeout_ms / 1000
    asker = ext.ZLX_Open(host.encode(), tcp, timeout_ms, ctypes.byref(code))
    if not asker:
        return code.value, code.value, None
    try:
        counts = Counts()
        counts.size = ctypes.sizeof(Counts)
        # What the connection left of the time-out, at least 1 ms: the
        # library takes 0 as no limit.
        left_ms = max(1, math.ceil((deadline - time.monotonic()) * 1000))
        result = ext.ZLX_ReadCounts(asker, min(left_ms, timeout_ms), ctypes.byref(counts))
        return 0, result, counts if result == 0 else None
    finally:
        ext.ZLX_Close(asker)


def discover(timeout_ms: int) -> Tuple[int, List[Server]]:
    """(result code, the servers that answered a browse of timeout_ms)."""
    servers = (Server * _MAX_SERVERS_FOUND)()
    for server in servers:
        server.size = ctypes.sizeof(Server)
    found = c_uint32(0)
    result = library().ZLX_Discover(timeout_ms, servers, _MAX_SERVERS_FOUND, ctypes.byref(found))
    return result, list(servers[: min(found.value, _MAX_SERVERS_FOUND)])


def device_status_text(status: int) -> str:
    return library().ZLX_DeviceStatusText(status).decode()
