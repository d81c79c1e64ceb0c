#!/usr/bin/env bash
# The request benchmark's server loads ("RREQL" and "RREQ?" at 1, 4 and 32
# clients) against this build's server and another server program (say an
# earlier commit's, built in a worktree), measured in turns so that what else
# the machine does falls on both alike. Prints each load's median requests
# per second over the rounds for both, and their ratio.
# Usage: bash bench/server/app/compare-servers.sh OTHER_SERVER [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../../.."
other=$(realpath "$1")
rounds=${2:-5}
cmake --build --preset default --target bench_server_requests ZelnorServer >/dev/null
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for round in $(seq "$rounds"); do
  for build in this other; do
    server=""
    [ "$build" = other ] && server=$other
    echo "round $round, $build build, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    ZELNOR_SERVER=$server build/bench/bench_server_requests --benchmark_filter='^Server' \
      --benchmark_out="$results/$build-$round.json" --benchmark_out_format=json >/dev/null 2>&1
  done
done
python3 - "$results" <<'PY'
import glob, json, re, statistics, sys
def medians(build):
    runs = {}
    for path in glob.glob(f"{sys.argv[1]}/{build}-*.json"):
        for bench in json.load(open(path))["benchmarks"]:
            if "req_per_s" in bench:
                name = bench["name"].split("/iterations")[0]
                runs.setdefault(name, []).append(bench["req_per_s"])
    return {name: statistics.median(values) for name, values in runs.items()}
this, other = medians("this"), medians("other")
print(f"{'load':24} {'other req/s':>12} {'this req/s':>12} {'this/other':>10}")
for name in sorted(this, key=lambda n: (n.split("/")[0], int(re.search(r"clients:(\d+)", n)[1]))):
    if name in other:
        print(f"{name:24} {other[name]:12.0f} {this[name]:12.0f} {this[name] / other[name]:10.2f}")
PY
