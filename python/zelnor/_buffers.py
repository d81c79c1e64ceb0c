"""Buffers that no reply can overflow.

The library cuts a reply that is longer than the buffer it is given, without
saying so, and the server has removed the packets concerned from its queue by
the time it answers: asking again would bring other packets, or none. So the
read calls hand the library buffers as long as the longest reply it takes in
at all. They are mapped from the system as anonymous memory, which is given
pages only where something is written, so a buffer costs the length of the
longest reply it has held rather than its full size.
"""

from __future__ import annotations

import ctypes
import mmap

# The longest reply body the library accepts (MaxReplyBodyLength); a packet's
# bytes and a reply's time stamps are each part of one body, so neither can be
# longer.
REPLY_BUFFER_BYTES = 64 * 1024 * 1024

_ReplyArray = ctypes.c_char * REPLY_BUFFER_BYTES


def _anonymous_memory(size: int) -> mmap.mmap:
    if hasattr(mmap, "MAP_PRIVATE"):
        return mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    return mmap.mmap(-1, size)


class ReplyBuffer:
    """One buffer of REPLY_BUFFER_BYTES for a reply's packet bytes or time
    stamps, with the in/out length the library fills in."""

    def __init__(self) -> None:
        self._memory = _anonymous_memory(REPLY_BUFFER_BYTES)
        self.array = _ReplyArray.from_buffer(self._memory)
        self.length = ctypes.c_int32()

    def arm(self) -> None:
        """Sets the length to the whole capacity, as a call expects it."""
        self.length.value = REPLY_BUFFER_BYTES

    def contents(self) -> bytes:
        """The bytes the last call wrote."""
        return ctypes.string_at(self.array, self.length.value)
