"""What a server of the test's own can send: replies that no server of this
system sends end in a result, None or a ZelnorError, never in an exception
from deeper down or in memory taken for them."""

import datetime
import re
import struct
from pathlib import Path

import pytest

import zelnor
from fixed_ports import INPUT_PORTS
from hostile_peer import answering, chunk, closing_unread, data_reply

IN0 = INPUT_PORTS["in0"]
STAMP_EPOCH = datetime.datetime(1899, 12, 30)
# The most stamps a reply body of 64 MiB can carry beside its headers.
STAMPS_OF_A_FULL_REPLY = 8_388_544
SERVER_QUEUE_SOURCE = Path(__file__).resolve().parents[2] / "src" / "server" / "ports" / "PacketFIFO.h"


def server_queue_length() -> int:
    """The packets a port's queue holds, as the server's source says."""
    return int(re.search(r"MaxQueuedPackets = (\d+);", SERVER_QUEUE_SOURCE.read_text()).group(1))


QUEUED_PACKETS_AT_MOST = server_queue_length()


def stamps(*days: float) -> bytes:
    return b"".join(struct.pack("<d", day) for day in days)


@pytest.mark.parametrize("after_request", [True, False], ids=["after the request", "at once"])
def test_counters_of_a_peer_that_closes_without_reading_are_not_reported(after_request):
    with closing_unread(IN0, after_request):
        assert zelnor.read_counters(port="in0", timeout=5) is None


@pytest.mark.parametrize(
    "reply",
    [
        data_reply(stamps(1.0)),
        chunk(b"STATS", {b"Packets": b"\x01"}),
        chunk(b"STATS", {b"Working": b"\x01\x00"}),
    ],
    ids=["another reply", "a counter of the wrong width", "a state of the wrong width"],
)
def test_an_answer_that_is_not_the_counters_raises_read_fault(reply):
    with answering(IN0, reply), pytest.raises(zelnor.ZelnorError) as raised:
        zelnor.read_counters(port="in0", timeout=5)
    assert raised.value.code == 30


def test_the_counters_keep_their_fields_from_the_servers_table():
    reply = chunk(b"STATS", {b"Packets": struct.pack("<Q", 12), b"TooLongDrops": struct.pack("<Q", 2)})
    with answering(IN0, reply):
        counters = zelnor.read_counters(port="60688", timeout=5)
    assert (counters.packets, counters.too_long_drops, counters.packets_dropped, counters.queued) == (12, 2, 2, 0)
    assert set(zelnor.PortCounters.fields()) >= {"status", "working", "queued", "packets", "connections_cut_off"}
    with pytest.raises(AttributeError):
        counters.packets = 3


@pytest.mark.parametrize(
    "days, time",
    [
        (float("nan"), STAMP_EPOCH),
        (float("inf"), datetime.datetime.max),
        (1e300, datetime.datetime.max),
        (3e6, datetime.datetime.max),
        (-3e6, datetime.datetime.min),
        (46007.5, datetime.datetime(2025, 12, 16, 12)),
    ],
    ids=["NaN", "infinity", "1e300 days", "3e6 days", "-3e6 days", "a date"],
)
def test_stamps_that_are_no_date_are_held_at_the_nearest_one(days, time):
    with answering(IN0, data_reply(stamps(days, days), b"ab")), zelnor.connect(port="in0") as port:
        packets = port.all()
    assert [packet.time for packet in packets] == [time, time]
    assert all(repr(packet).endswith(f"time={time})") for packet in packets)


@pytest.mark.parametrize(
    "read, stamp_count",
    [
        (lambda port: port.all(), QUEUED_PACKETS_AT_MOST + 1),
        (lambda port: port.all(), STAMPS_OF_A_FULL_REPLY),
        (lambda port: next(port.iter_packets()), QUEUED_PACKETS_AT_MOST + 1),
        (lambda port: port.latest(), 2),
    ],
    ids=["all, one past the queue", "all, a full reply of stamps", "iter_packets, one past the queue", "latest, two"],
)
def test_more_stamps_than_a_reply_carries_are_refused(read, stamp_count):
    with answering(IN0, data_reply(bytes(8 * stamp_count))), zelnor.connect(port="in0") as port:
        with pytest.raises(zelnor.ZelnorError) as raised:
            read(port)
    assert raised.value.code == 30
    assert f"{8 * stamp_count} bytes of time stamps" in str(raised.value)


def test_a_part_of_a_stamp_is_refused():
    with answering(IN0, data_reply(bytes(12), b"a")), zelnor.connect(port="in0") as port:
        with pytest.raises(zelnor.ZelnorError) as raised:
            port.all()
    assert raised.value.code == 30


def test_as_many_stamps_as_the_queue_holds_are_read():
    count = QUEUED_PACKETS_AT_MOST
    reply = data_reply(stamps(*[46007.5] * count), bytes(range(200)) * 2)
    with answering(IN0, reply), zelnor.connect(port="in0") as port:
        packets = port.all()
    assert [packet.data for packet in packets] == [bytes([n % 200]) for n in range(count)]


def test_the_bound_is_the_servers_queue():
    assert zelnor.packets.MAX_PACKETS_PER_REPLY == QUEUED_PACKETS_AT_MOST
