"""Packets as the read calls deliver them."""

from __future__ import annotations

import math
import struct
from dataclasses import dataclass
from datetime import datetime, timedelta
from typing import TYPE_CHECKING, List, Optional

if TYPE_CHECKING:
    import numpy

TIME_STAMP_BYTES = 8
# Most packets one reply carries: a server's queue holds no more (its
# MaxQueuedPackets), and a reply empties it at most.
MAX_PACKETS_PER_REPLY = 400

# Time stamps count days from this moment, in the server's local time; the
# fraction is the time of day.
_STAMP_EPOCH = datetime(1899, 12, 30)
_MICROSECONDS_PER_DAY = 86400e6
# A stamp that is not a number reads as the epoch, and one beyond the dates
# a datetime holds (years 1 to 9999) as the nearest of them, so that no
# server can make reading a packet's time fail.
_EARLIEST_MICROSECONDS = (datetime.min - _STAMP_EPOCH) // timedelta(microseconds=1)
_LATEST_MICROSECONDS = (datetime.max - _STAMP_EPOCH) // timedelta(microseconds=1)


def stamp_to_datetime(raw: bytes) -> datetime:
    """The local date and time of an 8-byte time stamp (a little-endian
    IEEE-754 double of days since 1899-12-30 00:00), to the microsecond.
    A stamp that is not a number gives 1899-12-30 00:00, one before year 1
    or after year 9999 the first or last moment a datetime holds."""
    (days,) = struct.unpack("<d", raw)
    if math.isnan(days):
        days = 0.0
    return moment_of(days * _MICROSECONDS_PER_DAY)


def moment_of(microseconds: float) -> datetime:
    """The moment microseconds after the stamps' epoch, held at the first
    or last moment a datetime holds beyond them."""
    if microseconds <= _EARLIEST_MICROSECONDS:
        return datetime.min
    if microseconds >= _LATEST_MICROSECONDS:
        return datetime.max
    return _STAMP_EPOCH + timedelta(microseconds=round(microseconds))


@dataclass(frozen=True)
class Packet:
    """One packet read from an input port.

    Attributes:
        data: the packet's bytes; its first bit is bit 0 of byte 0.
        raw_time: the server's 8-byte time stamp, taken when the packet
            ended, or None where the call brings none (:meth:`Port.oldest`).
    """

    data: bytes
    raw_time: Optional[bytes] = None

    @property
    def time(self) -> Optional[datetime]:
        """The time stamp as a timezone-naive datetime in the server's local
        time, or None without a stamp. A stamp that is no date is held at
        the nearest one (see :func:`stamp_to_datetime`); raw_time keeps it
        as it came."""
        return None if self.raw_time is None else stamp_to_datetime(self.raw_time)

    def bits(self, count: Optional[int] = None) -> "numpy.ndarray":
        """The packet's bits as a numpy array of 0 and 1 (uint8), bit 0 of
        byte 0 first; count keeps only the first count bits. Needs numpy."""
        from .bits import unpack_bits

        return unpack_bits(self.data, count)

    def __repr__(self) -> str:
        return f"Packet({len(self.data)} bytes, time={self.time})"


def split_packets(times: bytes, data: bytes) -> List[Packet]:
    """The packets of one "all packets" reply: one 8-byte stamp each, and
    their bytes back to back, all cut or padded by the server to one size."""
    count = len(times) // TIME_STAMP_BYTES
    if count == 0:
        return []
    size = len(data) // count
    return [
        Packet(data[i * size : (i + 1) * size], times[i * TIME_STAMP_BYTES : (i + 1) * TIME_STAMP_BYTES])
        for i in range(count)
    ]
