"""Servers of a test's own on a port's fixed TCP port, which answer what a
client sends with what the test gives, in the chunk format the library
speaks: an 8-byte prefix (the packed tag and the body length), then the
body (a header block, then the payload)."""

import select
import socket
import struct
import threading
from contextlib import contextmanager

from fixed_ports import accept_within, listening_on

PREFIX = struct.Struct("<II")
HAS_HEADERS = 1
# The byte each 6-bit tag code stands for, as the wire packs a tag's five
# characters above its two flag bits.
TAG_ALPHABET = b"\x00 ()[]\\|/?!\x95;:,.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+\xb1-=" + b"~" * 8
ACCEPT_SECONDS = 5
# How long the peer waits for the client to close after its answer.
CLIENT_CLOSE_SECONDS = 30


def _tag_word(tag: bytes) -> int:
    word = 0
    for position, byte in enumerate(tag):
        word |= TAG_ALPHABET.rindex(bytes([byte])) << (2 + 6 * position)
    return word


def chunk(tag: bytes, headers: dict, payload: bytes = b"") -> bytes:
    block = struct.pack("<I", len(headers)) + b"".join(
        struct.pack("<I", len(name)) + name + struct.pack("<I", len(value)) + value
        for name, value in headers.items()
    )
    body = struct.pack("<I", len(block)) + block + payload
    return PREFIX.pack(_tag_word(tag) | HAS_HEADERS, len(body)) + body


def data_reply(stamps: bytes, data: bytes = b"") -> bytes:
    """The answer to a read request: packet bytes and their time stamps."""
    return chunk(b"RDATA", {b"Time": stamps}, data)


def _receive_exactly(connection: socket.socket, count: int) -> bytes:
    received = b""
    while len(received) < count:
        block = connection.recv(count - len(received))
        if not block:
            raise EOFError("the client closed")
        received += block
    return received


def _skip_request(connection: socket.socket) -> None:
    _, length = PREFIX.unpack(_receive_exactly(connection, PREFIX.size))
    _receive_exactly(connection, length)


def _answer_first_request(listener: socket.socket, reply: bytes) -> None:
    try:
        connection = accept_within(listener, ACCEPT_SECONDS)
    except OSError:
        return
    with connection:
        connection.settimeout(CLIENT_CLOSE_SECONDS)
        try:
            _skip_request(connection)
            connection.sendall(reply)
            while connection.recv(65536):
                pass
        except (OSError, EOFError):
            pass


def _close_unread(listener: socket.socket, after_request: bool) -> None:
    try:
        connection = accept_within(listener, ACCEPT_SECONDS)
    except OSError:
        return
    with connection:
        if after_request:
            # Unread bytes at the close make the system reset the connection.
            select.select([connection], [], [], ACCEPT_SECONDS)


@contextmanager
def _serving(tcp_port: int, serve, *arguments):
    with listening_on(tcp_port) as listener:
        peer = threading.Thread(target=serve, args=(listener, *arguments), daemon=True)
        peer.start()
        try:
            yield
        finally:
            peer.join(CLIENT_CLOSE_SECONDS)


def answering(tcp_port: int, reply: bytes):
    """A peer on 127.0.0.1:tcp_port that takes one connection, answers its
    first request with reply, and then reads until the client closes."""
    return _serving(tcp_port, _answer_first_request, reply)


def closing_unread(tcp_port: int, after_request: bool):
    """A peer on 127.0.0.1:tcp_port that takes one connection and closes it
    without reading: at once, or once the client's request has come."""
    return _serving(tcp_port, _close_unread, after_request)
