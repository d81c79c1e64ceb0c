"""The Wireshark dissector judged by tshark on captures this test makes: the
real server on simulated devices, driven by the real zelnor command line and
by a client that replays zelnor's own request bytes cut inside a header or
spoiled, captured on the namespace's loopback."""

import json
import os
import signal
import socket
import subprocess
import time
from contextlib import contextmanager
from datetime import datetime, timedelta
from pathlib import Path

import pytest

from fixed_ports import INPUT_PORTS, OUTPUT_PORT
from server_process import DEFAULT_DEVICES, running_server

DISSECTOR = os.environ["ZELNOR_DISSECTOR"]
CLI = os.environ["ZELNOR_CLI"]
HOST = "127.0.0.1"
# zelnor read's settings, which the requests must carry.
READ_PORT = "in1"
READ_HZ = 10240
READ_BITS = 64
READ_COUNT = 3
# What zelnor write sends: one packet of 8 bytes.
WRITTEN_HEX = "0102030405060708"
# A port nothing of the server's listens on, named in the dissector's
# preference.
EXTRA_PORT = 60700
# How long the writer waits between the two halves of a request, so that
# they leave in two segments.
SEGMENT_PAUSE_SECONDS = 0.3
CAPTURE_START_SECONDS = 10
CAPTURE_FLUSH_SECONDS = 1.5
STAMP_ROUNDING = timedelta(microseconds=2)
# The offset of a chunk's first header name: tag word, body length, header
# block length, header count, name length.
FIRST_HEADER_NAME_OFFSET = 20
CHUNK_PREFIX_SIZE = 8
# A chunk's header block length field: right after the tag word and body length.
HEADER_BLOCK_LENGTH_OFFSET = 8
CHILDREN_FLAG = 2

FIELDS = ("frame.number", "tcp.srcport", "tcp.dstport", "tcp.len", "zelnor.tag", "zelnor.direction",
          "zelnor.header", "zelnor.payload", "zelnor.depth", "zelnor.children.count", "_ws.expert.message")


@contextmanager
def capturing(path: Path):
    """dumpcap on the namespace's loopback into path, stopped (and the file
    complete) when the block ends."""
    process = subprocess.Popen(["dumpcap", "-q", "-i", "lo", "-f", "tcp", "-w", str(path)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + CAPTURE_START_SECONDS
    while not path.exists() or path.stat().st_size == 0:
        if process.poll() is not None:
            pytest.fail(f"dumpcap ended: {process.stderr.read()}")
        if time.monotonic() > deadline:
            process.kill()
            pytest.fail("dumpcap did not start capturing")
        time.sleep(0.05)
    try:
        yield
    finally:
        # libpcap hands dumpcap the packets in blocks, at the latest after
        # a second; what is still in a block when dumpcap stops is lost.
        time.sleep(CAPTURE_FLUSH_SECONDS)
        process.send_signal(signal.SIGINT)
        process.wait(CAPTURE_START_SECONDS)


def zelnor(*arguments, stdin=None):
    return subprocess.run([CLI, *arguments], input=stdin, capture_output=True, text=True, timeout=60, check=True)


def decode(capture: Path, *options):
    """Every frame the dissector shows, as a dict of FIELDS, each a list of
    the field's occurrences."""
    command = ["tshark", "-X", f"lua_script:{DISSECTOR}", "-r", str(capture), *options, "-Y", "zelnor",
               "-T", "fields", "-E", "separator=\t", "-E", "occurrence=a", "-E", "aggregator=\x1f"]
    for field in FIELDS:
        command += ["-e", field]
    output = subprocess.run(command, capture_output=True, text=True, timeout=60, check=True).stdout
    frames = []
    for line in output.splitlines():
        values = line.split("\t")
        frames.append({field: [v for v in value.split("\x1f") if v] for field, value in zip(FIELDS, values)})
    return frames


def frames_with(frames, tag, port, direction):
    key = "tcp.dstport" if direction == "request" else "tcp.srcport"
    return [f for f in frames if tag in f["zelnor.tag"] and str(port) in f[key] and direction in f["zelnor.direction"]]


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    """A capture of zelnor status, read and write against the server, with
    what read printed."""
    path = tmp_path_factory.mktemp("capture") / "session.pcapng"
    with running_server(DEFAULT_DEVICES), capturing(path):
        zelnor("status", HOST)
        read = zelnor("read", HOST, "--port", READ_PORT, "--freq", str(READ_HZ), "--bits", str(READ_BITS),
                      "--count", str(READ_COUNT), "--format", "json")
        zelnor("write", HOST, "--port", "out", "--freq", str(READ_HZ), "--bits", str(READ_BITS), "-",
               stdin=WRITTEN_HEX + "\n")
    packets = [json.loads(line) for line in read.stdout.splitlines()]
    return path, decode(path), packets


# Requests and replies of the session: the tag, the port, the direction, and
# headers ("Name: value" as the dissector shows them) or a payload that one
# such chunk must carry.
SESSION_CASES = [
    ("status asks each port whether it works", "OKOK?", OUTPUT_PORT, "request", [], None),
    ("an input answers it works, status 0", "OKOK.", INPUT_PORTS["in0"], "reply", ["Status: 0"], None),
    ("status asks for the counters", "RSTAT", INPUT_PORTS["in2"], "request", [], None),
    ("the counters answer: 4-byte state, 8-byte counters", "STATS", INPUT_PORTS["in2"], "reply",
     ["Working: 1", "Requests: "], None),
    ("read sets the clock", "WFREQ", INPUT_PORTS[READ_PORT], "request", [f"Hz: {READ_HZ}"], None),
    ("read sets the packet length", "WBITS", INPUT_PORTS[READ_PORT], "request", [f"Bits: {READ_BITS}"], None),
    ("read starts the stream with a clear", "GOCLR", INPUT_PORTS[READ_PORT], "request", [], None),
    ("write sends the packet", "WDATA", OUTPUT_PORT, "request", [], WRITTEN_HEX),
    ("the output says how many bytes it took", "WRESP", OUTPUT_PORT, "reply",
     [f"Bytes: {len(WRITTEN_HEX) // 2}"], None),
]


@pytest.mark.parametrize("what,tag,port,direction,headers,payload", SESSION_CASES,
                         ids=[case[0] for case in SESSION_CASES])
def test_requests_and_replies_come_out_as_sent(session, what, tag, port, direction, headers, payload):
    _, frames, _ = session
    candidates = frames_with(frames, tag, port, direction)
    assert candidates, f"no {tag} {direction} on port {port}"

    def carries(frame):
        return all(any(h.startswith(expected) for h in frame["zelnor.header"]) for expected in headers) and (
            payload is None or payload in frame["zelnor.payload"])

    assert any(carries(frame) for frame in candidates), f"{what}: {candidates}"


def test_data_replies_carry_the_packets_and_dates_read_printed(session):
    _, frames, packets = session
    replies = frames_with(frames, "RDATA", INPUT_PORTS[READ_PORT], "reply")
    shown_payloads = "".join(p for frame in replies for p in frame["zelnor.payload"])
    shown_headers = [h for frame in replies for h in frame["zelnor.header"]]
    assert len(packets) == READ_COUNT
    shown_stamps = [datetime.fromisoformat(stamp) for h in shown_headers if h.startswith("Time: ")
                    for stamp in h.removeprefix("Time: ").split(", ")]
    for packet in packets:
        assert packet["hex"].lower() in shown_payloads
        # Both round the stamp to the microsecond, from different sums.
        printed = datetime.fromisoformat(packet["time"])
        assert any(abs(stamp - printed) <= STAMP_ROUNDING for stamp in shown_stamps), (packet, shown_stamps)


def test_no_frame_of_a_plain_session_is_malformed(session):
    _, frames, _ = session
    assert not [f for f in frames if f["_ws.expert.message"]]


def request_bytes(session, tag):
    """The TCP payload of the first segment zelnor sent whose first chunk is tag."""
    path, _, _ = session
    output = subprocess.run(
        ["tshark", "-X", f"lua_script:{DISSECTOR}", "-r", str(path), "-Y", f'zelnor.tag == "{tag}"',
         "-T", "fields", "-E", "occurrence=f", "-e", "zelnor.tag", "-e", "tcp.payload"],
        capture_output=True, text=True, timeout=60, check=True).stdout
    for line in output.splitlines():
        first_tag, payload = line.split("\t")
        if first_tag == tag:
            return bytes.fromhex(payload.replace(":", ""))
    pytest.fail(f"no segment starts with {tag}")


def send_in_pieces(port, pieces):
    with socket.create_connection((HOST, port)) as connection:
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for piece in pieces:
            connection.sendall(piece)
            time.sleep(SEGMENT_PAUSE_SECONDS)


def with_child(request):
    """A chunk with request's tag and headers and request itself as its one
    child: the tag word's children flag (2) set, the header block kept, and a
    child list of one after it."""
    header_block_end = HEADER_BLOCK_LENGTH_OFFSET + 4 + int.from_bytes(
        request[HEADER_BLOCK_LENGTH_OFFSET:HEADER_BLOCK_LENGTH_OFFSET + 4], "little")
    child_list = (4 + len(request)).to_bytes(4, "little") + (1).to_bytes(4, "little") + request
    body = request[HEADER_BLOCK_LENGTH_OFFSET:header_block_end] + child_list
    word = int.from_bytes(request[:4], "little") | CHILDREN_FLAG
    return word.to_bytes(4, "little") + len(body).to_bytes(4, "little") + body


@pytest.fixture(scope="module")
def replayed(session, tmp_path_factory):
    """zelnor's clock request sent again: cut inside its header's name, after
    a spoiled copy of itself, and to a port the server does not have, alone
    and as the child of a copy of itself."""
    segment = request_bytes(session, "WFREQ")
    # The first chunk alone: 8 bytes and the body length they give.
    request = segment[:CHUNK_PREFIX_SIZE + int.from_bytes(segment[4:8], "little")]
    spoiled = bytearray(request)
    spoiled[HEADER_BLOCK_LENGTH_OFFSET:HEADER_BLOCK_LENGTH_OFFSET + 4] = (0xFFFF).to_bytes(4, "little")
    path = tmp_path_factory.mktemp("capture") / "replayed.pcapng"
    with running_server(DEFAULT_DEVICES), socket.create_server((HOST, EXTRA_PORT)) as extra:
        with capturing(path):
            cut = FIRST_HEADER_NAME_OFFSET + 1
            send_in_pieces(INPUT_PORTS["in0"], [request[:cut], request[cut:]])
            send_in_pieces(INPUT_PORTS["in2"], [bytes(spoiled) + request])
            send_in_pieces(EXTRA_PORT, [request, with_child(request)])
            extra.accept()[0].close()
    return request, path


def test_a_chunk_cut_inside_a_header_is_reassembled(replayed):
    request, path = replayed
    frames = frames_with(decode(path), "WFREQ", INPUT_PORTS["in0"], "request")
    assert len(frames) == 1
    # Shown once, at the segment that completes it.
    assert frames[0]["tcp.len"] == [str(len(request) - FIRST_HEADER_NAME_OFFSET - 1)]
    assert f"Hz: {READ_HZ}" in frames[0]["zelnor.header"]


def test_a_malformed_chunk_is_marked_and_the_next_one_still_shown(replayed):
    _, path = replayed
    frames = frames_with(decode(path), "WFREQ", INPUT_PORTS["in2"], "request")
    assert len(frames) == 1
    frame = frames[0]
    assert frame["zelnor.tag"] == ["WFREQ", "WFREQ"]
    assert any("header block of 65535 bytes" in message for message in frame["_ws.expert.message"])
    assert f"Hz: {READ_HZ}" in frame["zelnor.header"]


def test_the_named_port_is_decoded_only_when_named(replayed):
    _, path = replayed
    named = decode(path, "-o", f"zelnor.extra_port:{EXTRA_PORT}")
    assert frames_with(named, "WFREQ", EXTRA_PORT, "request")
    assert not [f for f in decode(path) if str(EXTRA_PORT) in f["tcp.dstport"]]


def test_a_child_chunk_is_shown_below_its_parent(replayed):
    _, path = replayed
    frames = [f for f in frames_with(decode(path, "-o", f"zelnor.extra_port:{EXTRA_PORT}"), "WFREQ", EXTRA_PORT,
                                     "request") if f["zelnor.children.count"]]
    assert len(frames) == 1
    frame = frames[0]
    assert frame["zelnor.tag"] == ["WFREQ", "WFREQ"]
    assert frame["zelnor.depth"] == ["0", "1"]
    assert frame["zelnor.children.count"] == ["1"]
    assert frame["zelnor.header"] == [f"Hz: {READ_HZ}", f"Hz: {READ_HZ}"]
