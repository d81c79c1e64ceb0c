"""Port names ("in0", "out") and the direction and index the library takes,
from the extension library's port table."""

from __future__ import annotations

from typing import Tuple, Union

from . import _facts

PortId = Union[str, Tuple[bool, int]]


def port_name(is_read: bool, index: int) -> str:
    return _facts.port_name(is_read, index)


def server_ports() -> Tuple[Tuple[bool, int], ...]:
    """The ports a server has, as (is_read, index), in the order of its port
    table; a name reaches only these, a pair any index."""
    return _facts.server_ports()


def server_port_names() -> str:
    return ", ".join(port_name(*port) for port in server_ports())


def parse_port(port: PortId) -> Tuple[bool, int]:
    """(is_read, index) of a port given as the name of one of a server's
    ports ("in0", "in1", "in2", "out" or "out0", or its TCP port number) or
    as an (is_read, index) pair, which may name any index."""
    if isinstance(port, str):
        parsed = _facts.parse_port_text(port)
        if parsed is None:
            raise ValueError(f"unknown port name {port!r}: a server has {server_port_names()}")
        return parsed
    is_read, index = port
    is_read = bool(is_read)
    highest = _facts.max_port_index()
    if not 0 <= index <= highest:
        raise ValueError(f"port index {index} is outside 0 to {highest}")
    return is_read, index


def tcp_port(is_read: bool, index: int) -> int:
    """The server's TCP port for that direction and index."""
    return _facts.tcp_port(is_read, index)
