#!/bin/bash
# zelnor against hostile peers and careless input, each figure the peak
# resident memory and wall time (/usr/bin/time): a server that declares a
# 4 GiB answer and streams it, one that resets at once, a host whose backlog
# is full, a server that drips its reply (Ctrl-C and SIGTERM of a read), a
# recording of 67 M one-byte records (1.14 GB), a recording through a pipe,
# <(...) and a FIFO, hex lines from /dev/zero and one 300 MB line.
# Usage: bash bench/tools/cli/hostile-peers.sh [BUILD]  (it runs itself in a
# network namespace of its own, for the fixed ports)
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inside ]; then
  build=$(cd "${1:-build}" && pwd)
  exec sh "$here/../../../tests/support/in-netns.sh" bash "$0" --inside "$build"
fi
build=$2
zelnor=$build/bin/zelnor
peer="python3 $here/hostile-peer.py"
measure="/usr/bin/time -f figure:%e_s_%M_KB"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

until_listening() {
  for _ in $(seq 100); do ss -ltn | grep -q ":$1 " && return; sleep 0.1; done
}

with_peer() {  # MODE, then the command
  local mode=$1; shift
  $peer "$mode" 60688 & local pid=$!
  until_listening 60688
  "$@"
  kill $pid; wait $pid 2>/dev/null
}

signal_read() {  # SIGNAL AFTER: a read signalled AFTER seconds in, timed from the signal
  "$zelnor" read --format hex > /dev/null & local pid=$!
  sleep "$2"; local sent; sent=$(date +%s.%N); kill -"$1" $pid; wait $pid; local status=$?
  echo "figure: SIG$1 after ${2}s: exit $status, $(echo "$(date +%s.%N) - $sent" | bc) s after the signal"
}

echo "== status against a server that declares 0xFFFFFFFF bytes and streams"
with_peer huge $measure "$zelnor" status
echo "== status against a connection reset at once"
with_peer reset "$zelnor" status
echo "== status and read against a host whose backlog is full; Ctrl-C while connecting"
with_peer backlog bash -c "$measure $zelnor status; $measure $zelnor read --count 1; $(declare -f signal_read); zelnor=$zelnor; signal_read INT 0.5"
echo "== Ctrl-C and SIGTERM of a read against a server that drips its reply"
with_peer drip bash -c "$(declare -f signal_read); zelnor=$zelnor; signal_read INT 1; signal_read TERM 1"

echo "== write of 67 M one-byte records (1.14 GB): nothing listening, then 10 s against the server"
python3 - <<'PY'
import struct
header = struct.pack('<IHHiIII', 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147)
chunk = (struct.pack('<IIII', 1700000000, 0, 1, 1) + b'\x5a') * (1 << 20)
with open('big.pcap', 'wb') as f:
    f.write(header)
    for _ in range(64): f.write(chunk)
PY
$measure "$zelnor" write --port out big.pcap
"$build/bin/ZelnorServer" --headless > server.log 2>&1 & server=$!
until_listening 60672
$measure timeout -s INT 10 "$zelnor" write --port out --freq 10240 big.pcap
rm -f big.pcap
echo "== a recording through a pipe, <(...) and a FIFO (format auto)"
"$zelnor" read --freq 10240 --count 20 --output rec.pcap
cat rec.pcap | timeout 20 "$zelnor" write --port out -
timeout 20 "$zelnor" write --port out <(cat rec.pcap)
mkfifo fifo; (cat rec.pcap > fifo &); timeout 20 "$zelnor" write --port out fifo
echo "== hex lines from /dev/zero, and one line of 300 MB"
$measure timeout 120 "$zelnor" write 127.0.0.1 /dev/zero
head -c 300000000 /dev/zero | tr '\0' '0' > line.hex
$measure timeout 120 "$zelnor" write 127.0.0.1 line.hex
kill $server; wait $server
