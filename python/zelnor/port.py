"""A connection to one port of a server."""

from __future__ import annotations

import ctypes
import math
import operator
import os
import threading
import time
import weakref
from typing import Callable, Iterator, List, Optional, Tuple, Union

from ._bindings import Library
from ._buffers import ReplyBuffer
from . import _facts
from ._locate import check_pair, load_library
from ._port_names import PortId, parse_port, port_name, tcp_port
from .counters import DEFAULT_COUNTERS_TIMEOUT_SECONDS, PortCounters, read_counters
from .errors import ConnectRefusedError, ZelnorError, code_of, error_for
from .packets import MAX_PACKETS_PER_REPLY, TIME_STAMP_BYTES, Packet, split_packets

# How long iter_packets waits before asking again when no packet was queued.
DEFAULT_POLL_SECONDS = 0.01
# The library's time-out until one is set.
DEFAULT_TIMEOUT_SECONDS = 2.0

_INT32_MAX = 2**31 - 1
_UINT32_MAX = 2**32 - 1


def _int32(value: int, what: str) -> int:
    value = operator.index(value)
    if not -_INT32_MAX - 1 <= value <= _INT32_MAX:
        raise OverflowError(f"{what} {value} does not fit a 32-bit signed integer")
    return value


def _uint32(value: int, what: str) -> int:
    value = operator.index(value)
    if not 0 <= value <= _UINT32_MAX:
        raise OverflowError(f"{what} {value} does not fit a 32-bit unsigned integer")
    return value


def _close_handle(close: Callable[[int], int], handle: int) -> None:
    close(handle)


class Port:
    """An open connection to one port of a server, made by :func:`connect`.

    Use it as a context manager, or call :meth:`close`: the connection ends
    when the ``with`` block is left, also through an exception. A port that
    is dropped unclosed is closed when it is garbage-collected, as a last
    resort.

    Every call raises :class:`ZelnorError` (or one of its subclasses) where
    the library reports a failure; none returns a result code.

    Configuration (``freq``, ``packet_bits``, ``block_size``, ``go``,
    ``clear``, ``set_line``, ``auto_zero``) is sent without waiting for an
    answer; the server applies it in order before the next read or write on
    this port. The properties read back what was last set through this port;
    another client of the same server port may have changed it since.

    Reads (:meth:`latest`, :meth:`oldest`, :meth:`all`, :meth:`iter_packets`)
    work on input ports, :meth:`put` on output ports. Reads never deliver a
    cut packet: the library cuts a reply that does not fit its buffer without
    saying so, and the server has dropped those packets by then, so a second
    try could not bring them back. Each read therefore passes buffers as
    large as the longest reply the library accepts (64 MiB); they are mapped
    memory that takes up room only where a reply was written, and they are
    kept for the port's later reads.

    One port may be used from several threads; its calls run one at a time.

    Attributes:
        host: the server's host as given to :func:`connect`.
        is_read: True for an input port, False for the output port.
        index: the port's number among those of its direction.
    """

    def __init__(self, library: Library, handle: int, host: str, is_read: bool, index: int) -> None:
        self._library = library
        self._handle = handle
        self._lock = threading.Lock()
        self._closer = weakref.finalize(self, _close_handle, library.OVX_Close, handle)
        self._buffers: Optional[List[ReplyBuffer]] = None
        self._freq: Optional[int] = None
        self._block_size: Optional[int] = None
        self._packet_bits: Optional[int] = None
        self._timeout = DEFAULT_TIMEOUT_SECONDS
        self.host = host
        self.is_read = is_read
        self.index = index

    # -- identity and life ---------------------------------------------

    @property
    def name(self) -> str:
        """The port's name: "in0" to "in2" for inputs, "out" for the output."""
        return port_name(self.is_read, self.index)

    @property
    def tcp_port(self) -> int:
        """The server's TCP port this port is connected to."""
        return tcp_port(self.is_read, self.index)

    @property
    def closed(self) -> bool:
        """Whether the port has been closed."""
        return not self._closer.alive

    def close(self) -> None:
        """Ends the connection at once, also while another thread is inside
        a call on the port: that call ends with its error (ServerGoneError,
        say), since the library shuts the connection down first and only
        then waits for the calls in progress. Closing a closed port does
        nothing."""
        # Not under the port's lock, which a call in progress holds for as
        # long as it waits: the library does the waiting, briefly. The
        # finalizer closes the handle once, whoever calls it first.
        self._closer()
        self._buffers = None

    def __enter__(self) -> "Port":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<zelnor.Port {self.name} on {self.host}:{self.tcp_port}, {state}>"

    def counters(self, timeout: float = DEFAULT_COUNTERS_TIMEOUT_SECONDS) -> Optional[PortCounters]:
        """The server's counters of this port, or None when the server does
        not report them (see :func:`zelnor.read_counters`). They are asked
        for over a connection of their own, which they count."""
        return read_counters(self.host, (self.is_read, self.index), timeout)

    # -- calling the library -------------------------------------------

    def _call(self, name: str, *arguments: object) -> None:
        """Runs one library call on the handle under the port's lock and
        raises for a failure. The caller holds the lock."""
        if self.closed:
            raise ZelnorError(code_of("OVX_ERROR_BAD_UNIT"), name)
        code = getattr(self._library, name)(self._handle, *arguments)
        if code != 0:
            raise error_for(code, name, self._library.last_error())

    def _configure(self, name: str, *arguments: object) -> None:
        with self._lock:
            self._call(name, *arguments)

    # -- configuration -------------------------------------------------

    @property
    def freq(self) -> Optional[int]:
        """The stream clock in Hz last set through this port (None until
        set). The library clamps what it sends to 0..40,000,000; 0 stops
        the clock."""
        return self._freq

    @freq.setter
    def freq(self, hz: int) -> None:
        self._configure("OVX_SetFreq", _int32(hz, "freq"))
        self._freq = hz

    @property
    def packet_bits(self) -> Optional[int]:
        """The packet length in bits last set through this port (None until
        set; the server starts at 176). On an input port :meth:`all` cuts or
        pads each packet to it; on the output port each packet written is
        sent as this many samples. Must be positive."""
        return self._packet_bits

    @packet_bits.setter
    def packet_bits(self, bits: int) -> None:
        self._configure("OVX_SetPacketBits", _int32(bits, "packet_bits"))
        self._packet_bits = bits

    @property
    def block_size(self) -> Optional[int]:
        """The stream block size in bytes last set through this port (None
        until set; the server starts at 512 and rounds up to a multiple of
        512). Must be positive."""
        return self._block_size

    @block_size.setter
    def block_size(self, size: int) -> None:
        self._configure("OVX_SetBlockSize", _int32(size, "block_size"))
        self._block_size = size

    @property
    def timeout(self) -> float:
        """How long reads and writes wait for more of the server's reply, in
        seconds (2.0 at first); rounded up to whole milliseconds. Must be
        positive."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds: float) -> None:
        self._configure("OVX_SetTimeout", _int32(math.ceil(seconds * 1000), "timeout in ms"))
        self._timeout = seconds

    def go(self, clear: bool = True) -> None:
        """Starts streaming; with clear (the default) the device's FIFO and
        the queued packets are emptied first."""
        self._configure("OVX_GoClear" if clear else "OVX_Go")

    def clear(self) -> None:
        """Empties the device's FIFO and the queued packets."""
        self._configure("OVX_Clear")

    def set_line(self, line: int, on: bool) -> None:
        """Sets digital line 0..31 of the port's device high (on) or low."""
        self._configure("OVX_SetMDIO1", _uint32(line, "line"), 1 if on else 0)

    def auto_zero(self, on: bool) -> None:
        """Sets digital line 0, the auto-zero line, high (on) or low."""
        self._configure("OVX_SetAZero", 1 if on else 0)

    # -- data ----------------------------------------------------------

    def _reply_buffers(self) -> List[ReplyBuffer]:
        if self._buffers is None:
            self._buffers = [ReplyBuffer(), ReplyBuffer()]
        return self._buffers

    def _read_with_stamps(self, name: str, most_packets: int) -> Tuple[bytes, bytes]:
        """Time stamps and packet bytes of one OVX_GetAllPackets or
        OVX_GetLatestPacketAndDiscard call, which carries at most
        most_packets. A reply with more stamps, or with a part of one, is
        refused before its bytes are copied. The caller holds the lock."""
        times, data = self._reply_buffers()
        times.arm()
        data.arm()
        self._call(name, ctypes.byref(times.length), times.array, ctypes.byref(data.length), data.array)
        stamp_bytes = times.length.value
        if stamp_bytes % TIME_STAMP_BYTES or stamp_bytes > most_packets * TIME_STAMP_BYTES:
            raise ZelnorError(
                code_of("OVX_ERROR_READ_FAULT"),
                name,
                f": the reply has {stamp_bytes} bytes of time stamps, and one carries at most "
                f"{most_packets} stamps of {TIME_STAMP_BYTES} bytes",
            )
        return times.contents(), data.contents()

    def latest(self) -> Optional[Packet]:
        """The newest queued packet with its time stamp, or None when none is
        queued. The server drops the older ones."""
        with self._lock:
            times, data = self._read_with_stamps("OVX_GetLatestPacketAndDiscard", 1)
        return Packet(data, times) if times else None

    def oldest(self) -> Optional[Packet]:
        """The oldest queued packet, or None when none is queued. The server
        sends no time stamp with it, so its ``time`` is None."""
        with self._lock:
            _, data = self._reply_buffers()
            data.arm()
            self._call("OVX_GetData", ctypes.byref(data.length), data.array)
            payload = data.contents()
        return Packet(payload) if payload else None

    def all(self) -> List[Packet]:
        """Every queued packet, oldest first, each with its time stamp; the
        server empties its queue (at most 400 packets). The server cuts or
        pads each packet to the port's packet length (:attr:`packet_bits`
        rounded up to whole bytes); with a length so long that they do not
        all fit in one reply, it sends the newest that fit and keeps the
        older ones queued for the next call. A reply of more time stamps
        than the queue holds raises ZelnorError (30)."""
        with self._lock:
            times, data = self._read_with_stamps("OVX_GetAllPackets", MAX_PACKETS_PER_REPLY)
        return split_packets(times, data)

    def iter_packets(self, poll: float = DEFAULT_POLL_SECONDS) -> Iterator[Packet]:
        """Yields packets as they come, oldest first, asking for all queued
        packets and waiting poll seconds whenever none was queued.

        It ends when the port is closed (from another thread, or by leaving
        the ``with`` block); leaving the loop early is fine too. Errors such
        as :class:`ServerGoneError` are raised from it.
        """
        while True:
            with self._lock:
                if self.closed:
                    return
                times, data = self._read_with_stamps("OVX_GetAllPackets", MAX_PACKETS_PER_REPLY)
            packets = split_packets(times, data)
            yield from packets
            if not packets:
                time.sleep(poll)

    def put(self, data: Union[bytes, bytearray, memoryview]) -> int:
        """Queues data as one packet on the output port and returns the
        number of bytes the server took. Its first bit is bit 0 of byte 0;
        the server sends :attr:`packet_bits` samples of it, padding with 0."""
        payload = bytes(data)
        length = ctypes.c_int32(_int32(len(payload), "packet length"))
        with self._lock:
            self._call("OVX_PutData", ctypes.byref(length), payload)
        return length.value


def connect(
    host: str = "127.0.0.1",
    port: PortId = "in0",
    library: Optional[Union[str, "os.PathLike[str]"]] = None,
) -> Port:
    """Connects to one port of a server and returns it as a :class:`Port`.

    host is a dotted IPv4 address or a host name. port is the name of one
    of a server's ports ("in0", "in1", "in2" or "out"; any other name raises
    ValueError) or an (is_read, index) pair. library is the path
    of the client library; without it the library is looked for in the
    ZELNOR_LIBRARY environment variable, next to this package, in the
    repository's build tree, and by the system's search, in that order.

    Raises ConnectRefusedError, naming host and TCP port, when nothing
    listens there or the host has no address, LibraryNotFoundError when
    the library cannot be found, and LibraryMismatchError when the
    extension library belongs with another version of it.
    """
    is_read, index = parse_port(port)
    loaded = load_library(library)
    check_pair(loaded, _facts.library())
    handle = loaded.OVX_Connect(host.encode(), 1 if is_read else 0, index)
    if not handle:
        code = loaded.last_error()
        if code == code_of("OVX_ERROR_NO_NET_OR_BAD_PATH"):
            raise ConnectRefusedError(code, "OVX_Connect", host, is_read, index)
        raise error_for(code, "OVX_Connect")
    return Port(loaded, handle, host, is_read, index)
