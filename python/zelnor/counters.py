"""The counters a server keeps of each port, asked for with the "RSTAT"
request.

The client library has no call for this request, so it is sent here over a
connection of its own, in the chunk format the library speaks: an 8-byte
prefix (the packed tag and the body length, both 32-bit, least significant
byte first), then the body. A server that predates the request ignores it,
so no answer within the time-out means "not reported".
"""

from __future__ import annotations

import socket
import struct
import time
from dataclasses import dataclass
from typing import Dict, Optional

from ._port_names import PortId, parse_port, tcp_port
from .errors import OVX_ERROR_NO_NET_OR_BAD_PATH, OVX_ERROR_READ_FAULT, ConnectRefusedError, ZelnorError

REQUEST_TAG = b"RSTAT"
REPLY_TAG = b"STATS"
DEFAULT_COUNTERS_TIMEOUT_SECONDS = 2.0
# Longest answer taken: it is about 200 bytes; a longer one is not a counters
# answer, and reading it would let a server make the caller hold anything.
MAX_COUNTERS_REPLY_BYTES = 65536

_CALL = "counters"

# The byte each 6-bit tag code stands for.
_TAG_ALPHABET = b"\x00 ()[]\\|/?!\x95;:,.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+\xb1-=" + b"~" * 8
_HAS_HEADERS = 1
_PREFIX = struct.Struct("<II")


def _tag_word(tag: bytes) -> int:
    word = 0
    for position, byte in enumerate(tag):
        word |= _TAG_ALPHABET.rindex(bytes([byte])) << (2 + 6 * position)
    return word


def _tag_of(word: int) -> bytes:
    return bytes(_TAG_ALPHABET[(word >> (2 + 6 * position)) & 0x3F] for position in range(5))


@dataclass(frozen=True)
class PortCounters:
    """What a server reports of one port: its state when asked, and
    counters that only grow from the server's start.

    Attributes:
        status: the device status (0 is success).
        working: whether the port's device works.
        queued: packets queued now.
        packets: packets captured from the input device, or written to the
            output device.
        queue_full_drops: packets pushed out of a full queue by newer ones.
        too_long_drops: packets too long to keep, never queued.
        device_bytes: bytes read from or written to the device.
        device_failures: device transfers that failed.
        device_reconnects: times the device came back into service.
        connections_accepted: client connections accepted, this one among them.
        connections_cut_off: connections cut off for passing a bound.
        requests: requests handled, this one among them.
    """

    status: int
    working: bool
    queued: int
    packets: int
    queue_full_drops: int
    too_long_drops: int
    device_bytes: int
    device_failures: int
    device_reconnects: int
    connections_accepted: int
    connections_cut_off: int
    requests: int

    @property
    def packets_dropped(self) -> int:
        """Packets lost without a client asking for it."""
        return self.queue_full_drops + self.too_long_drops


def _headers(body: bytes, word: int) -> Dict[bytes, bytes]:
    headers: Dict[bytes, bytes] = {}
    if not word & _HAS_HEADERS:
        return headers
    (block_length,) = struct.unpack_from("<I", body, 0)
    block = body[4 : 4 + block_length]
    (count,) = struct.unpack_from("<I", block, 0)
    at = 4
    for _ in range(count):
        (name_length,) = struct.unpack_from("<I", block, at)
        name = block[at + 4 : at + 4 + name_length]
        at += 4 + name_length
        (value_length,) = struct.unpack_from("<I", block, at)
        headers.setdefault(name, block[at + 4 : at + 4 + value_length])
        at += 4 + value_length
    if at > len(block):
        raise struct.error("header block cut short")
    return headers


def _unsigned(value: bytes) -> int:
    return int.from_bytes(value[:8], "little")


def _signed32(value: bytes) -> int:
    return int.from_bytes(value[:4].ljust(4, b"\x00"), "little", signed=True)


def _decode(word: int, body: bytes) -> PortCounters:
    headers = _headers(body, word)

    def get(name: str) -> bytes:
        return headers.get(name.encode(), b"")

    return PortCounters(
        status=_unsigned(get("Status")[:4]),
        working=_signed32(get("Working")) != 0,
        queued=_signed32(get("Queued")),
        packets=_unsigned(get("Packets")),
        queue_full_drops=_unsigned(get("QueueFullDrops")),
        too_long_drops=_unsigned(get("TooLongDrops")),
        device_bytes=_unsigned(get("DeviceBytes")),
        device_failures=_unsigned(get("DeviceFailures")),
        device_reconnects=_unsigned(get("DeviceReconnects")),
        connections_accepted=_unsigned(get("Accepted")),
        connections_cut_off=_unsigned(get("CutOff")),
        requests=_unsigned(get("Requests")),
    )


def _receive(connection: socket.socket, count: int, deadline: float) -> Optional[bytes]:
    """count bytes, or None when the time-out passes or the server ends the
    connection first (closing or resetting it)."""
    received = b""
    while len(received) < count:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return None
        connection.settimeout(remaining)
        try:
            block = connection.recv(count - len(received))
        except OSError:  # a time-out, or the connection reset
            return None
        if not block:
            return None
        received += block
    return received


def read_counters(
    host: str = "127.0.0.1",
    port: PortId = "in0",
    timeout: float = DEFAULT_COUNTERS_TIMEOUT_SECONDS,
) -> Optional[PortCounters]:
    """Asks one port of a server for its counters, over a connection of its
    own, on any port, working or not.

    Returns None when the server does not answer within timeout seconds (a
    server that predates the request never does), or ends the connection
    before it has answered. Raises ConnectRefusedError when nothing listens
    there, and ZelnorError for an answer that does not read as counters.
    """
    is_read, index = parse_port(port)
    deadline = time.monotonic() + timeout
    try:
        connection = socket.create_connection((host, tcp_port(is_read, index)), timeout=timeout)
    except OSError as error:
        raise ConnectRefusedError(OVX_ERROR_NO_NET_OR_BAD_PATH, _CALL, host, is_read, index, f": {error}") from None
    with connection:
        try:
            connection.sendall(_PREFIX.pack(_tag_word(REQUEST_TAG), 0))
        except OSError:  # reset or closed before the request went out
            return None
        prefix = _receive(connection, _PREFIX.size, deadline)
        if prefix is None:
            return None
        word, length = _PREFIX.unpack(prefix)
        if _tag_of(word) != REPLY_TAG or length > MAX_COUNTERS_REPLY_BYTES:
            raise ZelnorError(OVX_ERROR_READ_FAULT, _CALL, ": the answer is not the port's counters")
        body = _receive(connection, length, deadline)
        if body is None:
            return None
        try:
            return _decode(word, body)
        except struct.error:
            raise ZelnorError(OVX_ERROR_READ_FAULT, _CALL, ": the counters answer is cut short") from None
