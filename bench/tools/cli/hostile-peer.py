#!/usr/bin/env python3
# Hostile peers for bench/tools/cli/hostile-peers.sh, on 127.0.0.1:PORT:
# "huge" answers any request with a chunk that declares 0xFFFFFFFF body bytes,
# then streams; "drip" declares 1000 bytes, then sends one byte per 200 ms;
# "reset" resets every connection at once; "backlog" listens with a full
# backlog and never accepts. Usage: hostile-peer.py MODE PORT
import socket, sys, threading, time
mode, port = sys.argv[1], int(sys.argv[2])
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
if mode == "backlog":
    s.listen(0)
    fill = []
    for _ in range(8):
        c = socket.socket(); c.setblocking(False)
        try: c.connect(("127.0.0.1", port))
        except BlockingIOError: pass
        fill.append(c)
    time.sleep(3600)
s.listen(16)
def serve(c):
    try:
        if mode == "reset":
            import struct
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close(); return
        c.recv(100)
        if mode == "huge":
            c.sendall(b"\x00\x00\x00\x00" + b"\xff\xff\xff\xff")
            block = b"x" * (1 << 20)
            while True: c.sendall(block)
        else:
            c.sendall(b"\x00\x00\x00\x00" + (1000).to_bytes(4, "little"))
            while True:
                c.sendall(b"x"); time.sleep(0.2)
    except OSError:
        pass
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
