"""The waveform writer apart from any server: its timescale, where it places
packets, and what it refuses. That its file is zelnor read's byte for byte,
and what the viewers see in it, is tested with the command-line client
(tests/tools/cli/WaveformTest.cpp)."""

import io
import re
import struct

import pytest

import zelnor
from zelnor.vcd import vcd_timescale

# 2025-12-09 06:00 in days since 1899-12-30.
BASE_DAYS = 46000.25


def stamp(seconds_after_base: float) -> bytes:
    return struct.pack("<d", BASE_DAYS + seconds_after_base / 86400)


def body_times(text: str) -> list:
    return [int(time) for time in re.findall(r"^#(\d+)$", text, re.MULTILINE)]


@pytest.mark.parametrize(
    "freq, unit, period, rounded",
    [
        (1, "1 s", 1, False),
        (10240, "10 ps", 9765625, False),
        (1000000, "1 us", 1, False),
        (40000000, "1 ns", 25, False),
        (32768, "1 ps", 30517578, True),
        (3, "1 ps", 333333333333, True),
    ],
)
def test_timescale_makes_one_period_whole_units(freq, unit, period, rounded):
    assert vcd_timescale(freq) == (unit, period, rounded)


def test_packets_stream_from_an_iterator_into_a_file_object():
    def packets():
        yield zelnor.Packet(b"\x01", stamp(0))
        yield zelnor.Packet(b"\x03", stamp(0))  # one block: laid after the first
        yield zelnor.Packet(b"\xff", stamp(1))  # 10240 samples later

    out = io.BytesIO()
    assert zelnor.write_vcd(packets(), out, 10240, port="in2") == 3
    text = out.getvalue().decode("ascii")
    assert "$scope module in2 $end" in text
    assert text.endswith("$comment\n\t3 packets, 1 of them laid end to end\n$end\n")
    samples = [time // 9765625 for time in body_times(text)]
    # First packet: samples 1-8, its one set bit first; the second from 10
    # after one gap sample; the third ends 10240 samples after the first.
    assert samples[:4] == [0, 1, 2, 9]
    assert samples[4:8] == [10, 12, 18, 9 + 10240 - 8]
    assert samples[-1] == 9 + 10240 + 1


@pytest.mark.parametrize(
    "packet, arguments, says",
    [
        (zelnor.Packet(b"\x01"), {"freq": 10240}, "no time stamp"),
        (zelnor.Packet(b"\x01", stamp(0)), {"freq": 0}, "freq"),
        (zelnor.Packet(b"\x01", stamp(0)), {"freq": 10240, "bits": 0}, "bits"),
    ],
)
def test_refuses_what_it_cannot_place(packet, arguments, says):
    with pytest.raises(ValueError, match=says):
        zelnor.write_vcd([packet], io.BytesIO(), **arguments)


def test_a_closed_writer_takes_no_packet():
    writer = zelnor.VcdWriter(io.BytesIO(), 10240)
    writer.close()
    with pytest.raises(ValueError, match="closed"):
        writer.write(zelnor.Packet(b"\x01", stamp(0)))


# Stamps beyond the dates a datetime holds, either side: the waveform is
# written and dated as Packet.time holds them.
@pytest.mark.parametrize("days, year", [(1e7, 9999), (3e6, 9999), (-1e7, 1), (-7e5, 1)])
def test_stamps_beyond_the_dates_are_held_at_the_nearest_one(days, year):
    packet = zelnor.Packet(b"\x01", struct.pack("<d", days))
    assert packet.time.year == year
    out = io.BytesIO()
    assert zelnor.write_vcd([packet], out, freq=1000) == 1
    assert f"\t{year:04d}-" in out.getvalue().decode()
