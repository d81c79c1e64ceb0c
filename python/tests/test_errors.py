"""Failures reach Python as exceptions from their real causes: a server
without devices, the wrong direction, a listener that never answers, and
arguments the library refuses."""

import time

import pytest

import zelnor
from fixed_ports import accept_within, listening_on
from server_process import NO_DEVICES, running_server

NO_DEVICE_STATUS = 2
# An input index the server does not serve, for a listener of the test's own.
SILENT_PORT = 0xED10 | 5
SHORT_TIMEOUT_SECONDS = 0.2


@pytest.fixture(scope="module")
def server():
    with running_server(NO_DEVICES) as server:
        yield server


def read_latest(port):
    port.latest()


def read_oldest(port):
    port.oldest()


def read_all(port):
    port.all()


def write(port):
    port.put(b"\x01")


@pytest.mark.parametrize(
    "port, call", [("in0", read_latest), ("in1", read_oldest), ("in2", read_all), ("out", write)]
)
def test_a_port_without_its_device_raises_not_working_with_the_servers_status(server, port, call):
    with zelnor.connect(port=port) as opened, pytest.raises(zelnor.PortNotWorkingError) as raised:
        call(opened)
    assert (raised.value.code, raised.value.status) == (58, NO_DEVICE_STATUS)


@pytest.mark.parametrize("port, call", [("out", read_latest), ("out", read_oldest), ("out", read_all), ("in0", write)])
def test_the_wrong_direction_raises_wrong_direction(server, port, call):
    with zelnor.connect(port=port) as opened, pytest.raises(zelnor.WrongDirectionError) as raised:
        call(opened)
    assert raised.value.code == 1349


def test_a_server_that_never_answers_raises_a_time_out_after_the_time_set(server):
    with listening_on(SILENT_PORT) as listener, zelnor.connect(port=(True, 5)) as port:
        connection = accept_within(listener, 5)
        port.timeout = SHORT_TIMEOUT_SECONDS
        started = time.monotonic()
        with pytest.raises(zelnor.ReplyTimeoutError) as raised:
            port.latest()
        waited = time.monotonic() - started
        connection.close()
    assert raised.value.code == 1460
    assert SHORT_TIMEOUT_SECONDS <= waited < zelnor.port.DEFAULT_TIMEOUT_SECONDS


@pytest.mark.parametrize(
    "port, call, error, code",
    [
        ("in0", lambda port: port.set_line(32, True), zelnor.ZelnorError, 1413),
        ("in0", lambda port: setattr(port, "packet_bits", 0), zelnor.ZelnorError, 24),
        ("in0", lambda port: setattr(port, "block_size", -1), zelnor.ZelnorError, 24),
        ("in0", lambda port: setattr(port, "timeout", 0), zelnor.ZelnorError, 24),
        ("out", lambda port: port.put(b""), zelnor.ZelnorError, 24),
        ("in0", lambda port: setattr(port, "freq", 2**31), OverflowError, None),
        ("in0", lambda port: port.set_line(-1, True), OverflowError, None),
    ],
    ids=["line 32", "no bits", "negative block", "no time-out", "empty packet", "huge clock", "negative line"],
)
def test_arguments_the_library_cannot_take_raise(server, port, call, error, code):
    with zelnor.connect(port=port) as opened, pytest.raises(error) as raised:
        call(opened)
    assert getattr(raised.value, "code", None) == code
