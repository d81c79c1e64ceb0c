"""Reading the simulated inputs through the real server: whole packets in
order with their time stamps, and each setting seen in what comes back."""

import threading
import time

import pytest

import zelnor
from polling import collect, poll
from server_process import DEFAULT_DEVICES, running_server
from simulated_packets import (
    DEFAULT_PACKET_BYTES,
    assert_consecutive,
    assert_recent,
    assert_whole,
    packet_number,
    simulated_packet,
)

STREAM_HZ = 10240
# Long enough for about 25 packets at STREAM_HZ, so that one reply holds
# several with stamps apart.
QUEUE_FILL_SECONDS = 0.5
# Longer than the largest transfer the simulated device takes (2^24
# samples of 2 bytes), so streaming fails with the device's status 87.
OVERSIZED_BLOCK_BYTES = 2 * 2**24 + 512
INVALID_PARAMETER_STATUS = 87


@pytest.fixture(scope="module")
def server():
    with running_server(DEFAULT_DEVICES) as server:
        yield server


@pytest.fixture(scope="module")
def input0(server):
    """Input 0 streaming at STREAM_HZ for the whole module. It is started
    once: a clear while a packet comes in joins the start of that packet to
    samples that come after the clear."""
    with zelnor.connect(port="in0") as port:
        port.freq = STREAM_HZ
        port.go()
        yield port


@pytest.fixture
def streaming(input0):
    """Input 0 with nothing queued from earlier tests, at the default packet
    length."""
    input0.packet_bits = 8 * DEFAULT_PACKET_BYTES
    input0.all()
    return input0


def test_all_brings_whole_packets_in_order_with_recent_stamps(streaming):
    time.sleep(QUEUE_FILL_SECONDS)
    first = streaming.all()
    assert len(first) >= 5
    packets = first + collect(streaming.all, 5)
    assert_consecutive([assert_whole(packet.data) for packet in packets])
    times = [packet.time for packet in packets]
    assert times == sorted(times)
    assert times[0] < times[len(first) - 1]
    assert_recent(times[-1])


def test_oldest_takes_one_packet_at_a_time_without_a_stamp(streaming):
    packets = collect(lambda: [packet for packet in [streaming.oldest()] if packet], 5)
    assert_consecutive([assert_whole(packet.data) for packet in packets])
    assert all(packet.time is None for packet in packets)


def test_latest_brings_the_newest_packet_and_drops_the_rest(streaming):
    poll(streaming.oldest)  # packets are flowing
    time.sleep(0.2)  # several are queued
    latest = streaming.latest()
    newest = assert_whole(latest.data)
    assert_recent(latest.time)
    later = poll(streaming.oldest)
    assert assert_whole(later.data) == newest + 1


def test_without_a_clock_no_packet_comes_and_with_one_they_do(server):
    with zelnor.connect(port="in1") as port:
        port.freq = 0
        port.go()
        time.sleep(0.3)
        assert port.all() == []
        port.freq = STREAM_HZ
        assert_whole(poll(port.latest).data)
        port.freq = 0


@pytest.mark.parametrize("bits, size", [(64, 8), (8 * DEFAULT_PACKET_BYTES, DEFAULT_PACKET_BYTES), (193, 25)])
def test_all_cuts_or_pads_packets_to_the_packet_length(streaming, bits, size):
    streaming.packet_bits = bits
    packets = collect(streaming.all, 3)
    numbers = [packet_number(packet.data) for packet in packets]
    for number, packet in zip(numbers, packets):
        assert packet.data == (simulated_packet(number) + bytes(size))[:size]
    assert_consecutive(numbers)


def test_a_block_size_beyond_the_device_makes_the_port_fail_with_its_status(server):
    # The port cannot stream again until the server restarts, so this test
    # has input 2 to itself.
    with zelnor.connect(port="in2") as port:
        port.block_size = OVERSIZED_BLOCK_BYTES
        port.freq = STREAM_HZ
        port.go()
        with pytest.raises(zelnor.PortNotWorkingError) as raised:
            poll(port.latest, lambda packet: False)
        assert raised.value.status == INVALID_PARAMETER_STATUS


def test_iter_packets_streams_until_the_loop_is_left(streaming):
    numbers = []
    for packet in streaming.iter_packets():
        numbers.append(assert_whole(packet.data))
        if len(numbers) == 10:
            break
    assert_consecutive(numbers)
    assert assert_whole(poll(streaming.oldest).data) > numbers[-1]


def test_iter_packets_ends_when_another_thread_closes_the_port(server):
    port = zelnor.connect(port="in1")
    ended = threading.Event()

    def consume():
        for _ in port.iter_packets():
            pass
        ended.set()

    consumer = threading.Thread(target=consume)
    consumer.start()
    time.sleep(0.2)
    port.close()
    consumer.join(timeout=5)
    assert ended.is_set()
