"""Finding the servers on the local network through the extension library's
browse (DNS-SD, _zelnor._tcp), so that the package restates none of what a
server announces."""

from __future__ import annotations

import math
import os
from dataclasses import dataclass
from typing import List, Optional, Tuple, Union

from . import _facts
from .errors import error_for
from .port import Port, connect


@dataclass(frozen=True)
class FoundPort:
    """One port of a server found: its name ("in0"), TCP port, device tag,
    and whether its device works (status 0) as the server last told."""

    name: str
    tcp_port: int
    tag: int
    working: bool
    status: int
    meaning: str


@dataclass(frozen=True)
class FoundServer:
    """A server that answered a browse: its instance name, host and
    address, version, and its ports in the order of its port table."""

    name: str
    host: str
    address: str
    version: str
    ports: Tuple[FoundPort, ...]

    def connect(
        self,
        port: Union[str, Tuple[bool, int]] = "in0",
        library: Optional[Union[str, "os.PathLike[str]"]] = None,
    ) -> Port:
        """Connects to one of this server's ports, as :func:`zelnor.connect`."""
        return connect(self.address, port, library)


def _port(raw: _facts.FoundPort) -> FoundPort:
    return FoundPort(
        name=_facts.port_name(raw.isInput != 0, raw.index),
        tcp_port=raw.tcpPort,
        tag=raw.tag,
        working=raw.working != 0,
        status=raw.status,
        meaning=_facts.device_status_text(raw.status),
    )


def discover(timeout: float = 2.0) -> List[FoundServer]:
    """The servers that answer a browse of the local network within timeout
    seconds (blocks that long), in the order first heard. Raises
    ValueError for a time-out that is not a positive finite number, and
    ZelnorError where the network cannot be browsed."""
    if not math.isfinite(timeout) or timeout <= 0:
        raise ValueError(f"timeout must be a positive number of seconds, not {timeout!r}")
    result, servers = _facts.discover(max(1, round(timeout * 1000)))
    if result != 0:
        raise error_for(result, "ZLX_Discover")
    return [
        FoundServer(
            name=server.name.decode(errors="replace"),
            host=server.host.decode(errors="replace"),
            address=server.address.decode(),
            version=server.version.decode(errors="replace"),
            ports=tuple(_port(server.ports[index]) for index in range(min(server.portCount, len(server.ports)))),
        )
        for server in servers
    ]
