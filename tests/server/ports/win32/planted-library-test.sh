#!/usr/bin/env bash
# ZelnorServer.exe looks for its device library in its own folder and the
# system folder only, then takes the simulated one from "simulated" beside
# it: a KavUSB.dll planted in its current folder and in a folder on PATH,
# one that records being loaded, is never loaded, and the server serves the
# simulated devices. The same planted library put beside the server is
# loaded (and named in the log for lacking the device functions), which
# shows that the record works.
# Run by run-under-wine.sh --linux, inside a network namespace.
# Usage: planted-library-test.sh <work folder> <ZelnorServer.exe> <simulated KavUSB.dll> <planted DLL>
set -euo pipefail
work=$1
server=$2
simulated=$3
planted=$4

server_start_seconds=60
output_port=60672

fail() { echo "planted-library-test.sh: $*" >&2; exit 1; }
port_accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
windows_path() { echo "Z:${1//\//\\}"; }

rm -rf "$work"
mkdir -p "$work/app/simulated" "$work/current" "$work/on-path"
cp "$server" "$work/app/ZelnorServer.exe"
cp "$simulated" "$work/app/simulated/KavUSB.dll"
cp "$planted" "$work/current/KavUSB.dll"
cp "$planted" "$work/on-path/KavUSB.dll"
# WINEPATH puts a folder in front of the PATH a Windows program sees.
export WINEPATH
WINEPATH=$(windows_path "$work/on-path")
"$ZELNOR_WINE_LOADER" cmd /c echo %PATH% | grep -qiF "$WINEPATH" || fail "PATH under Wine lacks $WINEPATH"

# Runs the server from the folder "current" until its output port listens,
# then ends it with Ctrl-C; its log in $work/server.log (LF line ends).
run_server() {
  local log=$work/server.log
  (cd "$work/current" && exec env -u KAVUSB_SIM "$ZELNOR_WINE_LOADER" "$work/app/ZelnorServer.exe" --headless \
    2> "$log.raw") &
  local pid=$! deadline=$(($(date +%s) + server_start_seconds))
  until port_accepts $output_port; do
    kill -0 $pid 2>/dev/null || { cat "$log.raw"; fail "the server ended"; }
    [ "$(date +%s)" -lt "$deadline" ] || { kill $pid; cat "$log.raw"; fail "the server does not listen"; }
    sleep 0.2
  done
  kill -INT $pid
  local status=0
  wait $pid || status=$?
  [ $status -eq 0 ] || { cat "$log.raw"; fail "the server ended with status $status"; }
  tr -d '\r' < "$log.raw" > "$log"
}

run_server
for folder in current on-path; do
  [ ! -e "$work/$folder/KavUSB.dll.loaded" ] || fail "the KavUSB.dll planted in $folder was loaded"
done
if grep -q "device library" "$work/server.log"; then
  cat "$work/server.log"
  fail "the server did not load the simulated library"
fi
grep -qx "ZelnorServer: output (port 60672): device working" "$work/server.log" ||
  { cat "$work/server.log"; fail "no device works"; }

cp "$planted" "$work/app/KavUSB.dll"
run_server
[ -e "$work/app/KavUSB.dll.loaded" ] || fail "the planted library beside the server left no record of its load"
grep -q "the device library KavUSB.dll has no function GetDeviceByEEPROMData" "$work/server.log" ||
  { cat "$work/server.log"; fail "the library beside the server was not the one used"; }
echo "planted-library-test.sh: passed"
