"""What the simulated inputs put into their packets: bytes 0 to 3 the
packet's number, then filler bytes (number + position) mod 256, then a last
byte that makes the sum of all a multiple of 256."""

import datetime

# A simulated input's default packet: 176 bits.
DEFAULT_PACKET_BYTES = 22


def packet_number(data: bytes) -> int:
    return int.from_bytes(data[:4], "little")


def simulated_packet(number: int, length: int = DEFAULT_PACKET_BYTES) -> bytes:
    """The packet a simulated input sends as its packet number, for whole
    bytes of at least 5."""
    start = (number % 2**32).to_bytes(4, "little") + bytes((number + i) % 256 for i in range(4, length - 1))
    return start + bytes([-sum(start) % 256])


def assert_whole(data: bytes, length: int = DEFAULT_PACKET_BYTES) -> int:
    """Checks one packet of a simulated input and returns its number."""
    number = packet_number(data)
    assert data == simulated_packet(number, length), f"packet {number} is not whole"
    return number


def assert_consecutive(numbers) -> None:
    assert numbers == list(range(numbers[0], numbers[0] + len(numbers)))


def assert_recent(stamp: datetime.datetime) -> None:
    """A server's time stamp taken moments ago on this machine, in local time."""
    assert abs(stamp - datetime.datetime.now()) < datetime.timedelta(minutes=1)
