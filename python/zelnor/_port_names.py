"""Port names ("in0", "out") and the direction and index the library takes."""

from __future__ import annotations

import re
from typing import Tuple, Union

# The library takes the low 4 bits of the index; a larger one would reach
# another port than the one named.
MAX_PORT_INDEX = 15

PortId = Union[str, Tuple[bool, int]]

_NAME = re.compile(r"(in|out)([0-9]+)?")


def parse_port(port: PortId) -> Tuple[bool, int]:
    """(is_read, index) of a port given as a name ("in0", "in1", "in2", "out"
    or "out0") or as an (is_read, index) pair."""
    if isinstance(port, str):
        match = _NAME.fullmatch(port)
        if match is None or (match.group(1) == "in" and match.group(2) is None):
            raise ValueError(f"unknown port name {port!r}: use in0, in1, in2 or out")
        is_read, index = match.group(1) == "in", int(match.group(2) or 0)
    else:
        is_read, index = port
        is_read = bool(is_read)
    if not 0 <= index <= MAX_PORT_INDEX:
        raise ValueError(f"port index {index} is outside 0 to {MAX_PORT_INDEX}")
    return is_read, index


def port_name(is_read: bool, index: int) -> str:
    if is_read:
        return f"in{index}"
    return "out" if index == 0 else f"out{index}"


def tcp_port(is_read: bool, index: int) -> int:
    """The server's TCP port for that direction and index."""
    return 0xED00 | index | (0x10 if is_read else 0)
