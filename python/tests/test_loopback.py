"""Packets written to the output port come back on input 0, which the
simulated output feeds, whole however long they are."""

import random

import pytest

import zelnor
from polling import poll
from server_process import LOOPED_DEVICES, running_server
from simulated_packets import assert_recent

# Both ends at one clock: the input then takes the line's samples as fast as
# the output puts them there.
LOOP_HZ = 2_000_000
# Large blocks keep the input's reads of the idle line few at that clock,
# but within the device's FIFO of 65536 samples, which a longer read would
# overrun while it waits.
INPUT_BLOCK_BYTES = 64 * 1024
SHORT_PACKET_BYTES = 22
# Far beyond one read of the connection, so the reply comes in pieces.
LONG_PACKET_BYTES = 100_000


@pytest.fixture(scope="module")
def loop():
    with running_server(LOOPED_DEVICES), zelnor.connect(port="in0") as input0, zelnor.connect(port="out") as output:
        input0.block_size = INPUT_BLOCK_BYTES
        input0.freq = LOOP_HZ
        input0.go()
        # The clear must be over before anything is written, or it could
        # empty the input of looped samples; a reply on the same connection
        # says it is.
        input0.latest()
        output.freq = LOOP_HZ
        output.go(clear=False)
        yield input0, output


def read_back(input0, how):
    """The first packet input 0 has, by latest(), oldest() or all()."""
    if how == "all":
        return poll(input0.all)[0]
    return poll(getattr(input0, how))


@pytest.mark.parametrize(
    "size, how",
    [
        (SHORT_PACKET_BYTES, "oldest"),
        (LONG_PACKET_BYTES, "oldest"),
        (LONG_PACKET_BYTES, "latest"),
        (LONG_PACKET_BYTES, "all"),
    ],
)
def test_a_written_packet_comes_back_whole(loop, size, how):
    input0, output = loop
    sent = random.Random(size).randbytes(size)
    # The output sends packet_bits samples of each packet; all() cuts or
    # pads what it reads to the input's packet_bits.
    output.packet_bits = input0.packet_bits = 8 * size
    assert output.put(sent) == size
    packet = read_back(input0, how)
    assert len(packet.data) == size
    assert packet.data == sent
    if how != "oldest":
        assert_recent(packet.time)
