#!/usr/bin/env bash
# ZelnorServer.exe's window under Wine on a virtual display, driven from
# outside by ui-driver.exe: with "View Status" checked the list shows, within
# two ticks, the lines the Linux server prints for the same devices (default
# devices, none, a failing one); unchecked, the list is hidden and no longer
# rebuilt; closing the window while clients stream, or Ctrl-C, ends the
# server in order with status 0. Run inside a network namespace (the fixed ports) and a
# virtual display, by run-under-wine.sh --linux.
# Usage: server-window-test.sh <ZelnorServer.exe> <ui-driver.exe> <Linux ZelnorServer> <Linux zelnor>
set -uo pipefail

server_exe=$1
driver_exe=$2
linux_server=$3
linux_cli=$4
caption="Zelnor Server"
view="Button:View Status"
list="ListBox#0"
output_port=60672
start_seconds=60
work=$(mktemp -d)
server_pid=
clients=()

cleanup() {
  for pid in "${clients[@]}" $server_pid; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../../../support/win32/ui-driver.sh"

port_accepts() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

wait_for_port() {
  local deadline=$(($(date +%s) + start_seconds))
  until port_accepts $output_port; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "the server does not listen"
    sleep 0.1
  done
}

# The first status block the Linux server prints for these devices: every
# port's lines, each port closed by its empty line.
linux_status() {
  KAVUSB_SIM="$1" "$linux_server" --headless --status > "$work/linux.out" 2>/dev/null &
  local pid=$!
  for _ in $(seq 1 100); do
    [ "$(grep -c '^$' "$work/linux.out")" -ge 5 ] && break
    sleep 0.1
  done
  kill -INT $pid
  wait $pid
  awk '{ if ($0 == "") { if (++empty == 2) exit } else empty = 0; print }' "$work/linux.out"
}

start_windows_server() {
  KAVUSB_SIM="$1" "$ZELNOR_WINE_LOADER" "$server_exe" 2> "$work/server.log" &
  server_pid=$!
  driver wait "$caption" $start_seconds || fail "no window \"$caption\""
  wait_for_port
}

# Closes the window, or with "sigint" sends what Wine turns into Ctrl-C.
stop_windows_server() {
  if [ "${1:-}" = sigint ]; then
    kill -INT $server_pid
  else
    driver close "$caption" || fail "the window could not be closed"
  fi
  local status=0
  wait $server_pid || status=$?
  server_pid=
  tr -d '\r' < "$work/server.log" > "$work/server.lines"
  [ $status -eq 0 ] || { cat "$work/server.lines"; fail "the server ended with status $status"; }
  tail -n 2 "$work/server.lines" | tr '\n' '|' | grep -qx "ZelnorServer: stopping|ZelnorServer: stopped|" ||
    { cat "$work/server.lines"; fail "the server did not stop in order"; }
}

# Polls the list for two ticks until it shows exactly the expected lines.
expect_items() {
  local expected=$1
  for _ in $(seq 1 10); do
    driver items "$caption" "$list" > "$work/items" || fail "the list cannot be read"
    cmp -s "$work/items" "$expected" && return 0
    sleep 0.25
  done
  diff "$expected" "$work/items"
  fail "the status view differs from the Linux server's lines"
}

same_lines_case() {
  local devices=$1
  linux_status "$devices" > "$work/expected"
  [ -s "$work/expected" ] || fail "the Linux server printed no status for '$devices'"
  start_windows_server "$devices"
  [ "$(driver visible "$caption" "$list")" = hidden ] || fail "the list shows before View Status"
  driver click "$caption" "$view"
  [ "$(driver visible "$caption" "$list")" = visible ] || fail "the list stays hidden after View Status"
  expect_items "$work/expected"
  echo "server-window-test.sh: '$devices': the view shows the Linux server's $(wc -l < "$work/expected") lines"
}

same_lines_case "00A5ED10;00A5ED11;00A5ED12;00A5ED00"
stop_windows_server
same_lines_case none
stop_windows_server
same_lines_case "00A5ED10;00A5ED11;00A5ED12;00A5ED00,fail=open:5"

# Unchecked: hidden, and a client that connects meanwhile is not shown in the
# kept lines; checked again, the list is rebuilt at once and counts it.
driver click "$caption" "$view"
[ "$(driver visible "$caption" "$list")" = hidden ] || fail "the list still shows after unchecking"
driver items "$caption" "$list" > "$work/before"
exec 3<>/dev/tcp/127.0.0.1/60688
sleep 2.5
driver items "$caption" "$list" > "$work/after"
cmp -s "$work/before" "$work/after" || fail "the hidden list was rebuilt"
driver click "$caption" "$view"
driver items "$caption" "$list" | grep -qx "  ENet listening (1 connection)" ||
  fail "checked again, the view does not count the new client"
exec 3<&-
stop_windows_server
echo "server-window-test.sh: unchecked, the list is hidden and kept; checked again, rebuilt at once"

# Closing the window while every input streams to a client.
start_windows_server "00A5ED10;00A5ED11;00A5ED12;00A5ED00"
for port in in0 in1 in2; do
  "$linux_cli" read --port $port --freq 10240 --count 1000000 > /dev/null 2>&1 &
  clients+=($!)
done
sleep 2
driver click "$caption" "$view"
driver items "$caption" "$list" | grep -q "connection" || fail "the streaming clients are not shown"
stop_windows_server
echo "server-window-test.sh: closing the window while clients stream ends the server in order, status 0"

# Ctrl-C with the window open and the view ticking ends the server the same way.
start_windows_server "00A5ED10;00A5ED11;00A5ED12;00A5ED00"
driver click "$caption" "$view"
sleep 1.2
stop_windows_server sigint
driver gone "$caption" 5 || fail "the window stays after Ctrl-C"
echo "server-window-test.sh: Ctrl-C with the window open ends the server in order, status 0"
