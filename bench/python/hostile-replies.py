"""What the Python package costs against the replies of a hostile server:
time of the call and the client's peak memory in each case, and how it ends, each in a process of
its own. The server's fixed ports are needed, so run it in a network
namespace, from the repository root, after building the client library:

    ZELNOR_LIBRARY=build/lib/libKavZelnor.so PYTHONPATH=python \\
        sh tests/support/in-netns.sh /usr/bin/python3 bench/python/hostile-replies.py

PYTHONPATH may name another copy of the package, an earlier commit's say,
to compare.
"""

import multiprocessing
import resource
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python" / "tests"))

import zelnor  # noqa: E402
from hostile_peer import answering, closing_unread, data_reply  # noqa: E402

IN0 = 60688
FULL_REPLY_STAMPS = 8_388_544


def stamps(*days):
    return b"".join(struct.pack("<d", day) for day in days)


def _peer(serving, arguments, listening):
    arguments = [argument() if callable(argument) else argument for argument in arguments]
    with serving(IN0, *arguments):
        listening.set()


def peer_process(serving, *arguments):
    """The hostile peer in a process of its own, so that what it holds does
    not count; it ends when its client has gone. An argument that is a
    function is called there, so that a large reply is made there alone."""
    listening = multiprocessing.get_context("fork").Event()
    process = multiprocessing.get_context("fork").Process(target=_peer, args=(serving, arguments, listening))
    process.start()
    listening.wait()
    return process


def read_all(make_reply):
    peer = peer_process(answering, make_reply)
    with zelnor.connect(port="in0") as port:
        started = time.monotonic()
        try:
            packets = port.all()
            outcome = f"{len(packets)} packets: " + ", ".join(repr(packet) for packet in packets[:3])
        finally:
            elapsed = time.monotonic() - started
    peer.join()
    return elapsed, outcome


def counters_of_a_peer_closing_unread():
    peer = peer_process(closing_unread, True)
    started = time.monotonic()
    try:
        outcome = repr(zelnor.read_counters(port="in0", timeout=5))
    finally:
        elapsed = time.monotonic() - started
    peer.join()
    return elapsed, outcome


CASES = {
    "8: peer closes without reading, read_counters": counters_of_a_peer_closing_unread,
    "9: stamps NaN, 1e300, 3e6 days, all and repr": lambda: read_all(
        lambda: data_reply(stamps(float("nan"), 1e300, 3e6), b"abc")
    ),
    "10: 8,388,544 stamps in one reply, all": lambda: read_all(lambda: data_reply(bytes(8 * FULL_REPLY_STAMPS))),
}


def run_case(name):
    started = time.monotonic()
    try:
        elapsed, outcome = CASES[name]()
    except Exception as error:  # what escapes is the result here
        elapsed, outcome = time.monotonic() - started, f"{type(error).__name__}: {error}"
    peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{name}\n    {elapsed:.2f} s, client's peak {peak_mib:.0f} MiB: {outcome[:200]}")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        run_case(sys.argv[1])
    else:
        for case in CASES:
            subprocess.run([sys.executable, __file__, case], check=False)
