#!/bin/bash
# End to end on hosts of one link (lan-pair.sh): a server on one is
# found from the other by Avahi's own browser, by zelnor discover and by
# Python, with its ports and device states; a device that comes back changes
# the record; --no-advertise and --listen 127.0.0.1 stay unseen; two servers
# are both listed; a stopped server is gone from a later browse; a server
# without a responder runs on, and is announced once the responder starts.
# Usage: discovery-test.sh BUILD_DIR PYTHON_SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
python_dir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lan-pair.sh"
trap lan_down EXIT
lan_up || exit $?

server=$build/bin/ZelnorServer
zelnor=$build/bin/zelnor
# How long a change may take to reach a browser: the server's device watch,
# Avahi's announcement and a browse.
CHANGE_SECONDS=8
failures=0
server_pid=

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

pass() { echo "ok: $*"; }

# Starts a server on the server host with KAVUSB_SIM=$1 and the options
# after it; its log goes to $LAN_DIR/server.log.
start_server() {
  local devices=$1
  shift
  in_host_background server env KAVUSB_SIM="$devices" "$server" --headless "$@" >> "$LAN_DIR/server.log" 2>&1
  server_pid=$LAN_PID
  wait_for "the server listens" grep -q "listening on" "$LAN_DIR/server.log"
}

stop_server() {
  kill "$server_pid" 2> /dev/null
  wait "$server_pid" 2> /dev/null
  : > "$LAN_DIR/server.log"
}

# Runs the command until it succeeds, for at most CHANGE_SECONDS.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + CHANGE_SECONDS))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

avahi_sees() { in_host browser avahi-browse -rpt _zelnor._tcp | grep "^=" | grep -q -- "$1"; }
avahi_misses() { ! avahi_sees "$1"; }
discover() { in_host browser "$zelnor" discover --timeout 1.5 "$@"; }
discover_finds() { discover | grep -q -- "$1"; }

start_server ""
# Avahi's browser, as a user runs it, with the TXT record.
if wait_for "Avahi's browser" avahi_sees '"in0=60688,00A5ED10,working,0"'; then
  pass "avahi-browse sees the server with its TXT record"
  echo "--- avahi-browse -rpt _zelnor._tcp"; in_host browser avahi-browse -rpt _zelnor._tcp
else
  fail "avahi-browse does not see the server: $(in_host browser avahi-browse -rpt _zelnor._tcp)"
fi
if wait_for "zelnor discover" discover_finds "10.77.0.1"; then
  pass "zelnor discover finds the server"
  echo "--- zelnor discover"; discover; echo "--- zelnor discover --json"; discover --json; echo "---"
  discover --json | python3 -c '
import json, sys
servers = json.load(sys.stdin)
ports = servers[0]["ports"]
assert [p["name"] for p in ports] == ["in0", "in1", "in2", "out"], ports
assert [p["tcp_port"] for p in ports] == [60688, 60689, 60690, 60672], ports
assert all(p["working"] for p in ports), ports
assert servers[0]["address"] == "10.77.0.1", servers
' && pass "zelnor discover --json gives the four ports, working" || fail "zelnor discover --json: $(discover --json)"
else
  fail "zelnor discover does not find the server"
fi
in_host browser env PYTHONPATH="$python_dir" ZELNOR_LIBRARY="$build/lib/libKavZelnor.so" \
  ZELNOR_EXT_LIBRARY="$build/lib/libKavZelnorExt.so" python3 -c '
import zelnor
found = zelnor.discover(timeout=2.0)
assert len(found) == 1, found
server = found[0]
assert server.address == "10.77.0.1", server
assert [p.name for p in server.ports] == ["in0", "in1", "in2", "out"], server
assert all(p.working for p in server.ports), server
with server.connect("in0") as port:
    assert port is not None
print("python:", server)
' && pass "Python's zelnor.discover finds the server and connects to it" || fail "Python's zelnor.discover"
in_host browser "$zelnor" status > /dev/null 2> "$LAN_DIR/status.err"
grep -q "using .*10.77.0.1" "$LAN_DIR/status.err" && pass "zelnor status without a host uses the one server found" \
  || fail "zelnor status without a host: $(cat "$LAN_DIR/status.err")"
stop_server
if wait_for "the server's goodbye" avahi_misses 10.77.0.1; then
  pass "a stopped server is gone from a later browse"
else
  fail "a stopped server is still listed"
fi
discover > /dev/null; [ $? = 1 ] && pass "zelnor discover exits 1 when none answered" || fail "zelnor discover exit status with none"
discover --timeout 0 > /dev/null 2>&1; [ $? = 2 ] && pass "zelnor discover exits 2 for a usage error" || fail "usage error status"

# A device that comes back: down at first, working once plugged.
start_server "00A5ED10,plug=after:4000;00A5ED11;00A5ED12;00A5ED00"
wait_for "the record of the absent device" avahi_sees '"in0=60688,00A5ED10,down,' \
  && wait_for "the record of the device back" avahi_sees '"in0=60688,00A5ED10,working,0"' \
  && pass "a device that comes back changes the TXT record" || fail "the TXT record does not follow the device"
stop_server

# A device that drops out while a client streams from it.
start_server "00A5ED10,unplug=after:20,for:600000;00A5ED11;00A5ED12;00A5ED00"
wait_for "the record of the working device" avahi_sees '"in0=60688,00A5ED10,working,0"'
in_host server timeout 20 "$zelnor" read 127.0.0.1 --port in0 --freq 10000 --seconds 15 > /dev/null 2>&1 &
reader=$!
wait_for "the record of the device gone" avahi_sees '"in0=60688,00A5ED10,down,' \
  && pass "a device that drops out changes the TXT record" || fail "the TXT record does not tell a device gone"
kill $reader 2> /dev/null
wait $reader 2> /dev/null
stop_server

for options in "--no-advertise" "--listen 127.0.0.1"; do
  start_server "" $options
  sleep 3
  if discover_finds 10.77.0.1 || avahi_sees 10.77.0.1; then fail "$options is seen from the other host"
  else pass "$options is not seen from the other host"; fi
  stop_server
done

# Listening on the host's own address: announced on its interface.
start_server "" --listen 10.77.0.1
wait_for "the server on one address" discover_finds 10.77.0.1 \
  && pass "--listen on the host's address is seen from the other host" || fail "--listen 10.77.0.1 is not seen"
stop_server

# Two servers, on two hosts.
start_server ""
in_host_background second env KAVUSB_SIM="none" "$server" --headless --advertise-name second-server \
  >> "$LAN_DIR/second.log" 2>&1
second_pid=$LAN_PID
wait_for "both servers" discover_finds second-server \
  && [ "$(discover | wc -l)" = 2 ] && pass "two servers are both listed" || fail "two servers: $(discover)"
in_host browser "$zelnor" status > /dev/null 2>&1; [ $? = 1 ] \
  && pass "zelnor status without a host lists several and exits 1" || fail "zelnor status with several"
kill $second_pid; wait $second_pid 2> /dev/null
stop_server

# No responder: one line, the server runs on; registered once one starts.
lan_stop_avahi server
sleep 1
start_server ""
grep -q "Avahi daemon is not running" "$LAN_DIR/server.log" && kill -0 "$server_pid" \
  && pass "without Avahi the server logs it and runs on" || fail "without Avahi: $(cat "$LAN_DIR/server.log")"
lan_start_avahi server
wait_for "the announcement after the daemon's start" avahi_sees 10.77.0.1 \
  && pass "the server registers again when Avahi starts" || fail "no registration after Avahi's start"
# A daemon that restarts under a registered server.
lan_stop_avahi server
lan_start_avahi server
wait_for "the announcement after the daemon's restart" avahi_sees 10.77.0.1 && kill -0 "$server_pid" \
  && pass "the server registers again when Avahi restarts" || fail "no registration after Avahi's restart"
stop_server

[ $failures = 0 ]
