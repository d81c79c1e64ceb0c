#!/usr/bin/env bash
# Runs every benchmark program of a build folder: bash bench/run.sh <build-dir> [filter]
set -euo pipefail
build=${1:-build}
filter=${2:-.}
status=0
for program in "$build"/bench/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" --benchmark_filter="$filter" || status=1
done
exit $status
