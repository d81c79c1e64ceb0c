#!/bin/bash
# Every metric the rules read is on the real server's metrics page, so that a
# metric renamed in the server cannot leave an alert that never fires.
# Usage: rules-metrics.sh SERVER RULES   (in a network namespace: in-netns.sh)
set -euo pipefail
server=$1
rules=$2
if [ "${ZELNOR_NETNS:-}" != 1 ]; then
  echo "SKIPPED: no network namespace for the server's fixed ports"
  exit 77
fi

metrics_address=127.0.0.1:9464
page=$(mktemp)
KAVUSB_SIM= "$server" --headless --metrics "$metrics_address" >/dev/null 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -f "$page"' EXIT

fetch='import sys, urllib.request
sys.stdout.write(urllib.request.urlopen("http://" + sys.argv[1] + "/metrics", timeout=1).read().decode())'
for _ in $(seq 100); do
  python3 -c "$fetch" "$metrics_address" >"$page" 2>/dev/null && break
  sleep 0.1
done
[ -s "$page" ] || { echo "the server's metrics page did not answer"; exit 1; }

missing=0
for metric in $(grep -o 'zelnor_[a-z_]*' "$rules" | sort -u); do
  if ! grep -q "^# TYPE $metric " "$page"; then
    echo "the rules read $metric, which the metrics page does not have"
    missing=1
  fi
done
exit $missing
