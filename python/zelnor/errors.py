"""Result codes of the client library as exceptions.

Every call that the library answers with a code other than success raises a
:class:`ZelnorError`; the subclasses are the cases a script usually wants to
tell apart.
"""

from __future__ import annotations

from typing import Dict, Type

from . import _facts
from ._port_names import port_name, tcp_port


def code_of(name: str) -> int:
    """The number of a result code by its name in KavZelnor.h, for example
    ``code_of("OVX_ERROR_TIMEOUT")``."""
    return _facts.result_code(name)


class ZelnorError(Exception):
    """A library call failed.

    Attributes:
        code: the library's result code (``OVX_ERROR_*`` in KavZelnor.h).
        name: the code's name, for example ``"OVX_ERROR_TIMEOUT"``.
        message: what the code means.
        call: the library function that returned it, for example
            ``"OVX_GetAllPackets"``.
    """

    def __init__(self, code: int, call: str, detail: str = "") -> None:
        self.code = code
        self.name = _facts.result_name(code) or "OVX_ERROR_UNKNOWN"
        self.message = _facts.result_text(code)
        self.call = call
        super().__init__(self._describe(detail))

    def _describe(self, detail: str) -> str:
        return f"{self.call}: {self.message}{detail} ({self.name}, {self.code})"


class ReplyTimeoutError(ZelnorError):
    """No whole reply came within the port's time-out (1460).

    The port stays usable; a reply that comes late may answer the next call.
    """


class PortNotWorkingError(ZelnorError):
    """The port's device does not work (58).

    Attributes:
        status: the server's device status, for example 2 when no device
            carries the port's tag.
    """

    def __init__(self, code: int, call: str, status: int) -> None:
        super().__init__(code, call, f", server status {status}")
        self.status = status


class ServerGoneError(ZelnorError):
    """The connection to the server has ended (2250); only closing the port
    still works. Connect again for a new port."""


class WrongDirectionError(ZelnorError):
    """A read call on an output port or a write call on an input port (1349;
    66 when the server itself refuses the direction)."""


class ConnectRefusedError(ZelnorError):
    """Connecting failed (1203): nothing listens on that port, or the host
    has no address.

    Attributes:
        host: the host tried, as given.
        tcp_port: the TCP port tried.
    """

    def __init__(self, code: int, call: str, host: str, is_read: bool, index: int, reason: str = "") -> None:
        self.host = host
        self.tcp_port = tcp_port(is_read, index)
        self._where = f"{host}:{self.tcp_port} ({port_name(is_read, index)})"
        super().__init__(code, call, reason)

    def _describe(self, detail: str) -> str:
        where = f"{self.message} at {self._where}, or no such host"
        return f"{self.call}: {where}{detail} ({self.name}, {self.code})"


_SUBCLASSES: Dict[str, Type[ZelnorError]] = {
    "OVX_ERROR_TIMEOUT": ReplyTimeoutError,
    "OVX_ERROR_NOT_CONNECTED": ServerGoneError,
    "OVX_ERROR_BAD_TOKEN_TYPE": WrongDirectionError,
    "OVX_ERROR_BAD_DEV_TYPE": WrongDirectionError,
}


def error_for(code: int, call: str, last_error: int = 0) -> ZelnorError:
    """The exception for a failed call; last_error is the thread's last-error
    value after it, which holds the server's status for a device that does
    not work."""
    name = _facts.result_name(code)
    if name == "OVX_ERROR_BAD_NET_RESP":
        return PortNotWorkingError(code, call, last_error)
    return _SUBCLASSES.get(name or "", ZelnorError)(code, call)
