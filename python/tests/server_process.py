"""The real server program on simulated devices, as a child process."""

import os
import signal
import socket
import subprocess
import time
from contextlib import contextmanager
from pathlib import Path
from typing import Sequence

import pytest

from fixed_ports import SERVER_PORTS, require_fixed_ports

# Four devices as the server expects them, the output looped back to input 0.
LOOPED_DEVICES = "00A5ED10;00A5ED11;00A5ED12;00A5ED00,loop=00A5ED10"
DEFAULT_DEVICES = ""
NO_DEVICES = "none"

# How long the server may take until all four ports take connections, and
# until it has ended after SIGTERM.
SERVER_START_SECONDS = 30
SERVER_STOP_SECONDS = 10


def server_program() -> Path:
    default = Path(__file__).resolve().parents[2] / "build" / "bin" / "ZelnorServer"
    program = Path(os.environ.get("ZELNOR_SERVER", default))
    if not program.is_file():
        pytest.fail(f"no server program at {program}: build it, or set ZELNOR_SERVER")
    return program


def _port_accepts(port: int) -> bool:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def _wait_for_ports(process: subprocess.Popen) -> None:
    deadline = time.monotonic() + SERVER_START_SECONDS
    waiting = list(SERVER_PORTS)
    while waiting:
        if process.poll() is not None:
            pytest.fail(f"the server ended with status {process.returncode} before listening")
        if time.monotonic() > deadline:
            pytest.fail(f"the server did not listen on {waiting} within {SERVER_START_SECONDS} s")
        waiting = [port for port in waiting if not _port_accepts(port)]
        if waiting:
            time.sleep(0.05)


def stop(process: subprocess.Popen) -> None:
    """Ends the server as a user would, with SIGTERM."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(SERVER_STOP_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        pytest.fail(f"the server did not end within {SERVER_STOP_SECONDS} s of SIGTERM")


@contextmanager
def running_server(devices: str, options: Sequence[str] = ()):
    """The server on the devices KAVUSB_SIM describes, with these options
    besides --headless, listening on all four ports, and stopped with SIGTERM
    afterwards."""
    require_fixed_ports()
    environment = dict(os.environ, KAVUSB_SIM=devices)
    process = subprocess.Popen(
        [str(server_program()), "--headless", *options], env=environment, stdout=subprocess.DEVNULL
    )
    try:
        _wait_for_ports(process)
        yield process
    finally:
        stop(process)
