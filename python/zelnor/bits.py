"""Packet bits as numpy arrays, for those who have numpy installed."""

from __future__ import annotations

from typing import TYPE_CHECKING, Optional

if TYPE_CHECKING:
    import numpy


def unpack_bits(data: bytes, count: Optional[int] = None) -> "numpy.ndarray":
    """The bits of data as a numpy array of 0 and 1 (uint8), in the order the
    device samples them: bit 0 of byte 0 first, then bit 1, and so on.

    count keeps only the first count bits, for a packet whose length in bits
    is not a multiple of 8. Raises ImportError when numpy is not installed.
    """
    try:
        import numpy
    except ImportError as error:
        raise ImportError(
            "packet bits as arrays need numpy (Debian: apt install python3-numpy); "
            "the bytes are in Packet.data without it"
        ) from error
    return numpy.unpackbits(numpy.frombuffer(data, dtype=numpy.uint8), count=count, bitorder="little")
