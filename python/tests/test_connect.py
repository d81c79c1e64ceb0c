"""Connecting, closing, and the ends of a connection: each port name reaches
its TCP port, a port closes its connection however it is left, and a server
that is not there, or goes, raises."""

import gc
import threading
import time

import pytest

import zelnor
from fixed_ports import INPUT_PORTS, OUTPUT_PORT, accept_within, listening_on, require_fixed_ports
from server_process import DEFAULT_DEVICES, running_server, stop

ACCEPT_SECONDS = 5


def assert_closed_by_peer(connection):
    connection.settimeout(ACCEPT_SECONDS)
    assert connection.recv(1) == b""


@pytest.mark.parametrize(
    "port, tcp_port",
    [
        ("in0", INPUT_PORTS["in0"]),
        ("in2", INPUT_PORTS["in2"]),
        ("out", OUTPUT_PORT),
        ((True, 1), INPUT_PORTS["in1"]),
        ((False, 0), OUTPUT_PORT),
    ],
)
def test_each_port_reaches_its_tcp_port(port, tcp_port):
    with listening_on(tcp_port) as listener, zelnor.connect(port=port):
        accept_within(listener, ACCEPT_SECONDS).close()


SERVER_PORT_NAMES = "in0, in1, in2, out"


@pytest.mark.parametrize(
    "port, message",
    [
        *((name, SERVER_PORT_NAMES) for name in ["in", "in3", "in9", "in16", "out1", "out16", "IN0", "inx"]),
        ((True, -1), "outside 0 to 15"),
        ((False, 16), "outside 0 to 15"),
    ],
)
def test_unknown_ports_are_refused_before_connecting(port, message):
    with pytest.raises(ValueError, match=message):
        zelnor.connect(port=port)


@pytest.fixture
def listener():
    with listening_on(INPUT_PORTS["in0"]) as listener:
        yield listener


def test_leaving_the_with_block_by_an_exception_closes_the_connection(listener):
    with pytest.raises(RuntimeError, match="inside"):
        with zelnor.connect() as port:
            connection = accept_within(listener, ACCEPT_SECONDS)
            raise RuntimeError("inside")
    assert port.closed
    assert_closed_by_peer(connection)


def test_a_closed_port_refuses_calls_and_closes_again_quietly(listener):
    port = zelnor.connect()
    port.close()
    port.close()
    with pytest.raises(zelnor.ZelnorError) as raised:
        port.latest()
    assert raised.value.code == 20


# A call waits for a silent server with a time-out of Timeout seconds while
# another thread closes the port: close returns long before the time-out,
# and the call ends with the end of the connection.
@pytest.mark.parametrize("timeout", [20, 40])
def test_close_from_another_thread_ends_a_call_in_progress_at_once(listener, timeout):
    port = zelnor.connect()
    port.timeout = timeout
    connection = accept_within(listener, ACCEPT_SECONDS)  # held open, silent
    outcome = []

    def read():
        try:
            port.latest()
            outcome.append(None)
        except zelnor.ZelnorError as error:
            outcome.append(error)

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(0.2)  # the read is inside the library by then, or soon
    started = time.monotonic()
    port.close()
    closing = time.monotonic() - started
    reader.join(timeout)
    assert not reader.is_alive()
    assert closing < timeout / 3, f"close took {closing:.1f} s"
    assert len(outcome) == 1 and isinstance(outcome[0], zelnor.ZelnorError)
    # Ended by the close: the connection gone, or the handle already closed
    # when the read came late to it.
    assert outcome[0].code in (2250, 20)
    connection.close()


def test_a_dropped_port_closes_its_connection_when_collected(listener):
    port = zelnor.connect()
    connection = accept_within(listener, ACCEPT_SECONDS)
    del port
    gc.collect()
    assert_closed_by_peer(connection)


@pytest.mark.parametrize(
    "connect, port, tcp_port, name",
    [
        (zelnor.connect, "in0", INPUT_PORTS["in0"], "in0"),
        (zelnor.connect, (True, 9), INPUT_PORTS["in0"] + 9, "in9"),
        (zelnor.read_counters, "out", OUTPUT_PORT, "out"),
    ],
)
def test_connecting_where_nothing_listens_raises_connect_refused_naming_host_and_port(connect, port, tcp_port, name):
    require_fixed_ports()
    with pytest.raises(zelnor.ConnectRefusedError) as raised:
        connect("127.0.0.1", port)
    assert raised.value.code == 1203
    assert f"no server listening at 127.0.0.1:{tcp_port} ({name}), or no such host" in str(raised.value)
    assert (raised.value.host, raised.value.tcp_port) == ("127.0.0.1", tcp_port)


def test_a_server_that_ends_leaves_its_ports_gone():
    with running_server(DEFAULT_DEVICES) as server, zelnor.connect() as port:
        port.timeout = 0.5
        stop(server)
        with pytest.raises(zelnor.ServerGoneError):
            port.latest()
        with pytest.raises(zelnor.ServerGoneError):
            port.freq = 1000
