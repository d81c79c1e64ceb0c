"""Port names ("in0", "out") and the direction and index the library takes."""

from __future__ import annotations

import re
from typing import Tuple, Union

# The library takes the low 4 bits of the index; a larger one would reach
# another port than the one named.
MAX_PORT_INDEX = 15

PortId = Union[str, Tuple[bool, int]]

# The ports a server has, as (is_read, index), in the order of its port
# table; a name reaches only these, a pair any index.
SERVER_PORTS: Tuple[Tuple[bool, int], ...] = ((True, 0), (True, 1), (True, 2), (False, 0))

_NAME = re.compile(r"(in|out)([0-9]+)?")


def port_name(is_read: bool, index: int) -> str:
    if is_read:
        return f"in{index}"
    return "out" if index == 0 else f"out{index}"


SERVER_PORT_NAMES = ", ".join(port_name(*port) for port in SERVER_PORTS)


def _parse_name(name: str) -> Tuple[bool, int]:
    match = _NAME.fullmatch(name)
    if match is not None and (match.group(1) == "out" or match.group(2) is not None):
        named = (match.group(1) == "in", int(match.group(2) or 0))
        if named in SERVER_PORTS:
            return named
    raise ValueError(f"unknown port name {name!r}: a server has {SERVER_PORT_NAMES}")


def parse_port(port: PortId) -> Tuple[bool, int]:
    """(is_read, index) of a port given as the name of one of a server's
    ports ("in0", "in1", "in2", "out" or "out0") or as an (is_read, index)
    pair, which may name any index."""
    if isinstance(port, str):
        return _parse_name(port)
    is_read, index = port
    is_read = bool(is_read)
    if not 0 <= index <= MAX_PORT_INDEX:
        raise ValueError(f"port index {index} is outside 0 to {MAX_PORT_INDEX}")
    return is_read, index


def tcp_port(is_read: bool, index: int) -> int:
    """The server's TCP port for that direction and index."""
    return 0xED00 | index | (0x10 if is_read else 0)
