#!/usr/bin/env bash
# Peak memory of `zelnor read --format vcd` for reads of 1000, 10000 and
# 100000 packets from ZelnorServer on the default simulated devices at 1 MHz
# (the waveform to /dev/null): a writer that streams keeps the same peak
# whatever the count. Runs in a network namespace of its own for the fixed
# ports. Usage: bash bench/tools/cli/vcd-memory.sh
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  cd "$(dirname "$0")/../../.."
  cmake --preset default >/dev/null
  cmake --build --preset default --target ZelnorServer zelnor
  exec sh tests/support/in-netns.sh bash "$0" --inside
fi

build/bin/ZelnorServer --headless 2>/dev/null &
server=$!
trap 'kill $server; wait' EXIT
for _ in $(seq 1 100); do
  build/bin/zelnor status >/dev/null 2>&1 && break
  sleep 0.1
done

for count in 1000 10000 100000; do
  python3 - "$count" <<'PY'
import resource
import subprocess
import sys
import time

count = sys.argv[1]
start = time.monotonic()
with open("/dev/null", "wb") as sink:
    subprocess.run(["build/bin/zelnor", "read", "--freq", "1000000", "--count", count, "--format", "vcd"],
                   stdout=sink, check=True)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"figure: {count} packets: peak resident {peak} KiB, {time.monotonic() - start:.1f} s")
PY
done
