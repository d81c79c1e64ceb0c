"""Python access to the Zelnor port servers through the client library.

Connect to a port with :func:`connect`, then read packets from an input port
or write them to the output port::

    import zelnor

    with zelnor.connect("127.0.0.1", "in0") as port:
        port.freq = 10240
        port.go()
        for packet in port.iter_packets():
            print(packet.time, packet.data.hex())

Find the servers on the network with :func:`discover`.

Failures raise :class:`ZelnorError` or one of its subclasses.
"""

from ._locate import LIBRARY_ENV_VAR, LibraryNotFoundError, find_library
from .bits import unpack_bits
from .counters import PortCounters, read_counters
from .discovery import FoundPort, FoundServer, discover
from .errors import (
    ConnectRefusedError,
    PortNotWorkingError,
    ReplyTimeoutError,
    ServerGoneError,
    WrongDirectionError,
    ZelnorError,
)
from .packets import Packet
from .port import Port, connect
from .vcd import VcdWriter, write_vcd

__version__ = "1.0.0"

__all__ = [
    "LIBRARY_ENV_VAR",
    "ConnectRefusedError",
    "FoundPort",
    "FoundServer",
    "LibraryNotFoundError",
    "Packet",
    "Port",
    "PortCounters",
    "PortNotWorkingError",
    "ReplyTimeoutError",
    "ServerGoneError",
    "VcdWriter",
    "WrongDirectionError",
    "ZelnorError",
    "connect",
    "discover",
    "find_library",
    "read_counters",
    "unpack_bits",
    "write_vcd",
]
