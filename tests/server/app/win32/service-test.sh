#!/usr/bin/env bash
# ZelnorServer.exe --service under Wine's service control manager, in a
# Wine prefix of its own (a copy of the build's) with the service registered
# by sc as LocalService, its program's path quoted and options on its
# command line: started, it reports running only
# once all four ports listen; the stop control gets stop pending with a wait
# hint and the service stops within it, with exit code 0; its log lines reach
# the event log (Wine writes them to its eventlog debug channel), in order.
# Started from a console instead, --service ends with status 2 and says why.
# Run by run-under-wine.sh --linux, inside a network namespace.
# Usage: service-test.sh <work folder> <ZelnorServer.exe> <simulated KavUSB.dll> <service_probe.exe>
set -euo pipefail
work=$1
server=$2
simulated=$3
probe=$4

fail() { echo "service-test.sh: $*" >&2; [ ! -f "$work/wine.log" ] || grep eventlog "$work/wine.log" >&2; exit 1; }

source "$(dirname "$0")/../../../support/win32/service-prefix.sh"

# A folder with a space, where only a quoted program path names the program
# alone; the account the installer gives the service.
install="$WINEPREFIX/drive_c/Zelnor Server"
image_path='"C:\Zelnor Server\ZelnorServer.exe" --service --listen 127.0.0.1'
account='NT AUTHORITY\LocalService'
mkdir -p "$install/simulated"
cp "$server" "$install/ZelnorServer.exe"
cp "$simulated" "$install/simulated/KavUSB.dll"
cp "$probe" "$work/service_probe.exe"
wine sc create ZelnorServer binPath= "$image_path" start= demand obj= "$account" > /dev/null || fail "sc create failed"
service_value() {
  wine reg query 'HKLM\System\CurrentControlSet\Services\ZelnorServer' /v "$1" | tr -d '\r' |
    awk -v name="$1" '$1 == name { $1 = $2 = ""; sub(/^ +/, ""); print }'
}
[ "$(service_value ImagePath)" = "$image_path" ] || fail "the image path is stored as '$(service_value ImagePath)'"
[ "$(service_value ObjectName)" = "$account" ] || fail "the service's account is '$(service_value ObjectName)'"

status=0
wine "$install/ZelnorServer.exe" --service > "$work/console.out" 2>&1 || status=$?
[ $status -eq 2 ] || fail "--service from a console ended with status $status, not 2"
grep -q "ZelnorServer: --service: not started by the service control manager" "$work/wine.log" ||
  fail "--service from a console did not say why it ended"

wine "$work/service_probe.exe" start ZelnorServer || fail "the start"
wine "$work/service_probe.exe" stop ZelnorServer || fail "the stop"

events=$(sed -n 's/.*trace:eventlog:ReportEventW L"\(.*\)"\r*$/\1/p' "$work/wine.log")
expected=("starting; ports listen on 127.0.0.1" "output (port 60672): device working"
          "listening on 127.0.0.1, ports 60688, 60689, 60690, 60672" "stopping" "stopped")
rest=$events
for event in "${expected[@]}"; do
  rest=$(printf '%s\n' "$rest" | sed -n "/$event\$/,\$p")
  [ -n "$rest" ] || fail "the event log lacks \"$event\" (in this order)"
  rest=$(printf '%s\n' "$rest" | tail -n +2)
done
# The prefix's copy is kept only for a failure's sake.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
rm -rf "$WINEPREFIX"
echo "service-test.sh: passed"
exit 0
