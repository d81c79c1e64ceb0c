#!/usr/bin/env bash
# Request handling benchmark: "RREQL" round trips against the real server
# next to a raw TCP ping-pong and to redis-server answering PING, 1, 4 and 32
# clients, and pipelined on 1 and 50 connections beside redis-benchmark -P 16.
# Installs redis-server and redis-tools when missing (scripts/install-deps.sh
# bench), builds, runs.
# Usage: bash bench/server/app/request-bench.sh [benchmark arguments...]
set -euo pipefail
cd "$(dirname "$0")/../../.."
bash scripts/install-deps.sh bench
cmake --preset default >/dev/null
cmake --build --preset default --target bench_server_requests
exec build/bench/bench_server_requests "$@"
