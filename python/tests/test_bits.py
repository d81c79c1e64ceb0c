"""Packet bits as numpy arrays, in the order the device samples them."""

import sys

import pytest

import zelnor


def test_bits_come_bit_0_of_byte_0_first_and_can_be_cut():
    numpy = pytest.importorskip("numpy")
    packet = zelnor.Packet(bytes([0b00000101, 0b10000000]))
    assert packet.bits().tolist() == [1, 0, 1, 0, 0, 0, 0, 0] + [0, 0, 0, 0, 0, 0, 0, 1]
    assert packet.bits(3).tolist() == [1, 0, 1]
    assert packet.bits().dtype == numpy.uint8


def test_without_numpy_the_error_says_what_to_install(monkeypatch):
    monkeypatch.setitem(sys.modules, "numpy", None)
    with pytest.raises(ImportError, match="python3-numpy"):
        zelnor.unpack_bits(b"\x01")
