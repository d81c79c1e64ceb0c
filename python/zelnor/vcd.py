"""Packets as a waveform: a Value Change Dump (IEEE 1364) of an input port's
gap line and data line, sampled at the port's clock, which waveform viewers
(GTKWave, PulseView) open.

For the same packets, clock, port and packet length the file is the one
``zelnor read --format vcd`` writes, byte for byte::

    import itertools
    import zelnor

    with zelnor.connect("127.0.0.1", "in0") as port:
        port.freq = 10240
        port.packet_bits = 176
        port.go()
        packets = itertools.islice(port.iter_packets(), 100)
        zelnor.write_vcd(packets, "in0.vcd", freq=10240, port="in0", bits=176)

Time runs in samples of the clock from 0, where the gap line is high. The
first packet starts at sample 1; each later one ends where its time stamp
lies from the first one's, in whole samples, unless that leaves less than
one gap sample after the packet before it (packets that end in one device
block share a stamp): then it starts one gap sample after it, and counts as
laid end to end. Values are written only where they change.
"""

from __future__ import annotations

import math
import os
import struct
from datetime import datetime, timedelta
from typing import BinaryIO, Iterable, List, Optional, Union

from .packets import TIME_STAMP_BYTES, Packet, moment_of

# The text handed to the file at a time; a long packet goes out in pieces of
# about this size, so that memory does not grow with its length.
VCD_PIECE_BYTES = 65536

_PICOSECONDS_PER_SECOND = 10**12
_MICROSECONDS_PER_SECOND = 10**6
_MICROSECONDS_PER_DAY = 86400e6
# Stamps beyond this many days either side of their epoch are held at it,
# as zelnor read holds them.
_FARTHEST_DAYS = 1e7
_STAMP_EPOCH = datetime(1899, 12, 30)
_LAST_VCD_TIME = 2**63 - 1
_UNIT_NAMES = ("ps", "ns", "us", "ms", "s")
_GAP = "!"
_DATA = '"'


def vcd_timescale(freq: int) -> "tuple[str, int, bool]":
    """The time unit of a file for a clock of freq Hz, one sample period in
    that unit, and whether the period was rounded: the coarsest unit in which
    the period is a whole number, down to 1 ps; for a clock whose period is
    no whole number of ps, 1 ps and the period rounded to it."""
    if _PICOSECONDS_PER_SECOND % freq != 0:
        return "1 ps", (_PICOSECONDS_PER_SECOND + freq // 2) // freq, True
    period = _PICOSECONDS_PER_SECOND // freq
    exponent = 0
    while period % 10 == 0:
        period //= 10
        exponent += 1
    return f"{10 ** (exponent % 3)} {_UNIT_NAMES[exponent // 3]}", period, False


def _round_half_away(value: float) -> int:
    """value rounded to the nearest integer, halves away from zero (C's
    llround), exactly."""
    magnitude = abs(value)
    whole = math.floor(magnitude)
    rounded = int(whole) + (1 if magnitude - whole >= 0.5 else 0)
    return -rounded if value < 0 else rounded


def _stamp_microseconds(raw: bytes) -> int:
    """Microseconds since 1899-12-30 00:00 of an 8-byte stamp, decoded with
    the arithmetic zelnor read uses, so that both place a packet alike."""
    (days,) = struct.unpack("<d", raw)
    if not math.isfinite(days):
        days = 0.0
    days = max(-_FARTHEST_DAYS, min(_FARTHEST_DAYS, days))
    return _round_half_away(days * _MICROSECONDS_PER_DAY)


def _date_text(microseconds: int) -> str:
    # Held at the dates a datetime holds, as Packet.time holds them.
    moment = moment_of(microseconds)
    return (
        f"{moment.year:04d}-{moment.month:02d}-{moment.day:02d} "
        f"{moment.hour:02d}:{moment.minute:02d}:{moment.second:02d}.{moment.microsecond // 1000:03d}"
    )


def _now_microseconds() -> int:
    return (datetime.now() - _STAMP_EPOCH) // timedelta(microseconds=1)


class VcdWriter:
    """Writes packets to a file as a waveform, one at a time, holding nothing
    of those written; use it as a context manager, or call :meth:`close`.

    file is a path, or a file object open for writing bytes (it is left open).
    freq is the clock the packets were sampled at, in Hz. port names the two
    wires' scope. bits is the number of samples of each packet (the port's
    :attr:`Port.packet_bits`); without it every bit of each packet's bytes is
    shown. The heading is dated by the first packet's stamp (by the time of
    :meth:`close` when no packet came). Every packet needs its time stamp
    (:meth:`Port.oldest` brings none).
    """

    def __init__(
        self,
        file: Union[str, "os.PathLike[str]", BinaryIO],
        freq: int,
        port: str = "in0",
        bits: Optional[int] = None,
    ) -> None:
        if freq < 1:
            raise ValueError(f"freq must be 1 Hz or more, not {freq}")
        if bits is not None and bits < 1:
            raise ValueError(f"bits must be positive, not {bits}")
        self._owned = isinstance(file, (str, os.PathLike))
        self._file: BinaryIO = open(file, "wb") if self._owned else file  # type: ignore[arg-type]
        self._freq = freq
        self._port = port
        self._bits = bits
        self._unit, self._period, self._rounded = vcd_timescale(freq)
        self._last_sample = _LAST_VCD_TIME // self._period
        self._text: List[str] = []
        self._text_length = 0
        self._heading_written = False
        self._anchor_stamp: Optional[int] = None
        self._anchor_end = 0
        self._last_end = 0
        self._closed = False
        self.packets = 0
        """Packets written so far."""
        self.laid_end_to_end = 0
        """Packets laid right after the one before rather than at their stamps."""

    def __enter__(self) -> "VcdWriter":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def write(self, packet: Packet) -> None:
        """Adds one packet, ending at its time stamp."""
        if self._closed:
            raise ValueError("the waveform is closed")
        if packet.raw_time is None or len(packet.raw_time) != TIME_STAMP_BYTES:
            raise ValueError(f"packet {self.packets} has no time stamp; a waveform places packets by theirs")
        stamp = _stamp_microseconds(packet.raw_time)
        if not self._heading_written:
            self._heading(stamp)
        self.packets += 1
        data = packet.data
        count = 8 * len(data) if self._bits is None else min(self._bits, 8 * len(data))
        if count == 0:
            return
        start = self._place(stamp, count)
        self._at(start)
        self._put(f"0{_GAP}\n")
        level = 0
        for index in range(count):
            bit = data[index >> 3] >> (index & 7) & 1
            if bit == level:
                continue
            if index > 0:
                self._at(start + index)
            self._put(f"{bit}{_DATA}\n")
            level = bit
            if self._text_length >= VCD_PIECE_BYTES:
                self._emit()
        self._last_end = start + count
        self._at(self._last_end)
        self._put(f"1{_GAP}\n")
        if level:
            self._put(f"0{_DATA}\n")
        self._emit()

    def close(self) -> None:
        """Ends the waveform one gap sample after the last packet with a
        comment that counts the packets, and closes a file opened here.
        Closing twice does nothing."""
        if self._closed:
            return
        self._closed = True
        try:
            if not self._heading_written:
                self._heading(_now_microseconds())
            self._at(self._last_end + 1)
            noun = "packet" if self.packets == 1 else "packets"
            self._put(f"$comment\n\t{self.packets} {noun}, {self.laid_end_to_end} of them laid end to end\n$end\n")
            self._emit()
            self._file.flush()
        finally:
            if self._owned:
                self._file.close()

    def _heading(self, stamp: int) -> None:
        from . import __version__

        bits = f"{self._bits} bits per packet" if self._bits is not None else "every bit of each packet's bytes"
        rounded = (
            f"\tone sample period is taken as {self._period} ps: the clock's period is no whole number of ps\n"
            if self._rounded
            else ""
        )
        self._put(
            f"$date\n\t{_date_text(stamp)}\n$end\n"
            f"$version\n\tzelnor {__version__}\n$end\n"
            f"$comment\n\tport {self._port}, clock {self._freq} Hz, {bits}\n"
            "\tgap: high between packets; data: the packet's bits, one per sample, bit 0 of byte 0 first\n"
            "\teach packet ends at its time stamp, or starts one gap sample after the packet before it "
            "where their stamps are closer than its length\n"
            f"{rounded}$end\n"
            f"$timescale {self._unit} $end\n"
            f"$scope module {self._port} $end\n"
            f"$var wire 1 {_GAP} gap $end\n"
            f"$var wire 1 {_DATA} data $end\n"
            "$upscope $end\n$enddefinitions $end\n"
            f"#0\n$dumpvars\n1{_GAP}\n0{_DATA}\n$end\n"
        )
        self._heading_written = True

    def _place(self, stamp: int, count: int) -> int:
        earliest = self._last_end + 1
        start = earliest
        if self._anchor_stamp is not None:
            micros = max(0, stamp - self._anchor_stamp)
            samples = (micros * self._freq + _MICROSECONDS_PER_SECOND // 2) // _MICROSECONDS_PER_SECOND
            end = self._anchor_end + samples
            if end - count >= earliest and end < self._last_sample:
                start = end - count
            else:
                self.laid_end_to_end += 1
        if start + count >= self._last_sample:
            raise ValueError(f"the waveform would pass the longest time a VCD file holds at {self._freq} Hz")
        if self._anchor_stamp is None:
            self._anchor_stamp = stamp
            self._anchor_end = start + count
        return start

    def _at(self, sample: int) -> None:
        self._put(f"#{sample * self._period}\n")

    def _put(self, text: str) -> None:
        self._text.append(text)
        self._text_length += len(text)

    def _emit(self) -> None:
        if self._text:
            self._file.write("".join(self._text).encode("ascii"))
            self._text = []
            self._text_length = 0


def write_vcd(
    packets: Iterable[Packet],
    file: Union[str, "os.PathLike[str]", BinaryIO],
    freq: int,
    port: str = "in0",
    bits: Optional[int] = None,
) -> int:
    """Writes packets (any iterable, taken one at a time) to file as a
    waveform and returns how many were written; see :class:`VcdWriter` for
    the arguments. The waveform is ended also when the packets' iteration
    raises (Ctrl-C in :meth:`Port.iter_packets`, say)."""
    with VcdWriter(file, freq, port, bits) as writer:
        for packet in packets:
            writer.write(packet)
    return writer.packets
