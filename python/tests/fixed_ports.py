"""The server's fixed TCP ports and the namespace the tests need for them."""

import os
import socket
from contextlib import contextmanager

import pytest

# The lowest of the fixed ports; in a namespace made by in-netns.sh no
# ephemeral port reaches it.
LOWEST_FIXED_PORT = 60672
INPUT_PORTS = {"in0": 60688, "in1": 60689, "in2": 60690}
OUTPUT_PORT = 60672
SERVER_PORTS = (*INPUT_PORTS.values(), OUTPUT_PORT)

NETNS_SKIP_REASON = (
    "needs a network namespace of its own for the server's fixed ports: run through "
    "tests/support/in-netns.sh, which needs root or unprivileged user namespaces"
)


def _highest_ephemeral_port() -> int:
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            return int(ports.read().split()[1])
    except (OSError, IndexError, ValueError):
        return 65535


def in_own_net_namespace() -> bool:
    return os.environ.get("ZELNOR_NETNS") == "1" and _highest_ephemeral_port() < LOWEST_FIXED_PORT


def require_fixed_ports() -> None:
    if not in_own_net_namespace():
        pytest.skip(NETNS_SKIP_REASON)


@contextmanager
def listening_on(port: int):
    """A TCP listener of the test's own on 127.0.0.1:port that never answers."""
    require_fixed_ports()
    listener = socket.create_server(("127.0.0.1", port))
    try:
        yield listener
    finally:
        listener.close()


def accept_within(listener: socket.socket, seconds: float) -> socket.socket:
    listener.settimeout(seconds)
    connection, _ = listener.accept()
    return connection
