"""The counters a server keeps of each port, read through the extension
library (KavZelnorExt), which asks the port over a connection of its own. A
server that predates the counters ignores the question, so no answer within
the time-out means "not reported".

Which counters there are, and their names, come from the library's counter
table: a counter the server gains is an attribute here without a change.
"""

from __future__ import annotations

import math
from typing import Dict, Optional, Tuple

from . import _facts
from ._port_names import PortId, parse_port, tcp_port
from .errors import ConnectRefusedError, ZelnorError, code_of, error_for

DEFAULT_COUNTERS_TIMEOUT_SECONDS = 2.0

_CALL = "counters"
_STATE = ("status", "working", "queued")


class PortCounters:
    """What a server reports of one port: its state when asked, and
    counters that only grow from the server's start.

    Attributes:
        status: the device status (0 is success).
        working: whether the port's device works.
        queued: packets queued now.
        packets: packets captured from the input device, or written to the
            output device.
        queue_full_drops: packets pushed out of a full queue by newer ones.
        too_long_drops: packets too long to keep, never queued.
        packets_dropped: packets lost without a client asking for it (the
            sum of the two above).
        device_bytes: bytes read from or written to the device.
        device_failures: device transfers that failed.
        device_reconnects: times the device came back into service.
        connections_accepted: client connections accepted, this one among them.
        connections_cut_off: connections cut off for passing a bound.
        requests: requests handled, this one among them.
        connections_not_allowed: connections from outside the allowed
            networks, closed as they were accepted.
        connections_refused: connections closed as they were accepted
            (the sum of the refusals by reason).

    The counters are those of the server's counter table (fields() lists
    them); the object cannot be changed.
    """

    __slots__ = ("_values",)

    def __init__(self, status: int, working: bool, queued: int, counters: Dict[str, int]) -> None:
        values = {"status": status, "working": working, "queued": queued, **counters}
        object.__setattr__(self, "_values", values)

    @staticmethod
    def fields() -> Tuple[str, ...]:
        """The names of the state and the counters, in the table's order."""
        return _STATE + _facts.counter_keys()

    def __getattr__(self, name: str):
        values = object.__getattribute__(self, "_values")
        if name in values:
            return values[name]
        members = _facts.counter_sums().get(name)
        if members is not None:
            return sum(values[member] for member in members)
        raise AttributeError(f"PortCounters has no {name!r}")

    def __setattr__(self, name: str, value) -> None:
        raise AttributeError("PortCounters cannot be changed")

    def __eq__(self, other: object) -> bool:
        return isinstance(other, PortCounters) and self._values == other._values

    def __hash__(self) -> int:
        return hash(tuple(self._values.items()))

    def __repr__(self) -> str:
        return "PortCounters(" + ", ".join(f"{name}={value!r}" for name, value in self._values.items()) + ")"


def _counters_of(counts: "_facts.Counts") -> PortCounters:
    keys = _facts.counter_keys()
    return PortCounters(
        status=counts.status,
        working=counts.working != 0,
        queued=counts.queued,
        counters={key: counts.values[index] for index, key in enumerate(keys)},
    )


_UINT32_MAX = 2**32 - 1


def _timeout_ms(seconds: float) -> int:
    """seconds in whole milliseconds, rounded up: positive, and within what
    the library's 32-bit time-outs hold (0 would mean no limit to it)."""
    if not seconds > 0:
        raise ValueError(f"timeout {seconds} is not positive")
    milliseconds = math.ceil(seconds * 1000)
    if milliseconds > _UINT32_MAX:
        raise OverflowError(f"timeout in ms {milliseconds} does not fit a 32-bit unsigned integer")
    return milliseconds


def read_counters(
    host: str = "127.0.0.1",
    port: PortId = "in0",
    timeout: float = DEFAULT_COUNTERS_TIMEOUT_SECONDS,
) -> Optional[PortCounters]:
    """Asks one port of a server for its counters, over a connection of its
    own, on any port, working or not.

    timeout (seconds, positive, at most 2**32 - 1 ms; ValueError or
    OverflowError otherwise) bounds the whole of it, the connection and the
    answer together. Returns None when the server does not answer within it
    (a server that predates the request never does), or ends the connection
    before it has answered. Raises ConnectRefusedError when nothing listens
    there, ZelnorError with the library's code when no connection could be
    made otherwise, and ZelnorError for an answer that does not read as
    counters.
    """
    is_read, index = parse_port(port)
    timeout_ms = _timeout_ms(timeout)
    connect_code, code, counts = _facts.read_counts(host, tcp_port(is_read, index), timeout_ms)
    if connect_code == code_of("OVX_ERROR_NO_NET_OR_BAD_PATH"):
        raise ConnectRefusedError(connect_code, _CALL, host, is_read, index)
    if connect_code != 0:
        raise error_for(connect_code, _CALL)
    if counts is not None:
        return _counters_of(counts)
    if code == code_of("OVX_ERROR_READ_FAULT"):
        raise ZelnorError(code, _CALL, ": the answer is not the port's counters")
    return None
