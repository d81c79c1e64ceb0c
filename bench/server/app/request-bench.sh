#!/usr/bin/env bash
# Request handling benchmark: "RREQL" round trips against the real server
# next to a raw TCP ping-pong and to redis-server answering PING, 1, 4 and 32
# clients. Installs redis-server and redis-tools when missing, builds, runs.
# Usage: bash bench/server/app/request-bench.sh [benchmark arguments...]
set -euo pipefail
cd "$(dirname "$0")/../../.."
missing=()
for pkg in redis-server redis-tools; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake --preset default >/dev/null
cmake --build --preset default --target bench_server_requests
exec build/bench/bench_server_requests "$@"
