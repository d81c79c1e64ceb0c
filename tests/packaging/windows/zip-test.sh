#!/usr/bin/env bash
# The Windows zip of a build: CPack makes it; it holds the server, the
# simulated device library in a folder of its own (and none beside the
# server, where it would hide a real one), the client library with its
# import library and header, and the README; the server unpacked from it
# finds the simulated library, serves the simulated devices, and ends in
# order on Ctrl-C (Wine turns SIGINT into it) with status 0.
# Run by run-under-wine.sh --linux, inside a network namespace.
# Usage: zip-test.sh <build folder> <package name>
set -euo pipefail
build=$1
name=$2

server_start_seconds=60
output_port=60672

fail() { echo "zip-test.sh: $*" >&2; exit 1; }
port_accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

work=$build/zip-test
rm -rf "$work"
mkdir -p "$work/unpacked"
(cd "$build" && cpack -G ZIP -B "$work") > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
[ -f "$work/$name.zip" ] || fail "no $name.zip"
(cd "$work/unpacked" && cmake -E tar xf "../$name.zip")
top=$work/unpacked/$name

for file in README.txt bin/ZelnorServer.exe bin/simulated/KavUSB.dll bin/KavZelnor.dll bin/ZelnorPacketTest.exe \
            lib/libKavZelnor.dll.a bin/KavZelnorExt.dll lib/libKavZelnorExt.dll.a include/KavZelnorExt.h \
            include/KavZelnor.h bin/Zelnor.dll wireshark/zelnor.lua prometheus/zelnor-rules.yml; do
  [ -f "$top/$file" ] || fail "the zip lacks $file"
done
[ ! -e "$top/bin/KavUSB.dll" ] || fail "a KavUSB.dll beside the server would hide a real one"
grep -q 'simulated' "$top/README.txt" || fail "the README does not tell where the simulated library is"

log=$work/server.log
# Started from another folder, so that only the program's own folder leads
# it to the simulated library.
(cd "$work" && exec env -u KAVUSB_SIM "$ZELNOR_WINE_LOADER" "$top/bin/ZelnorServer.exe" --headless 2> "$log") &
pid=$!
deadline=$(($(date +%s) + server_start_seconds))
until port_accepts $output_port; do
  kill -0 $pid 2>/dev/null || { cat "$log"; fail "the unpacked server ended"; }
  [ "$(date +%s)" -lt "$deadline" ] || { kill $pid; cat "$log"; fail "the unpacked server does not listen"; }
  sleep 0.2
done
kill -INT $pid
status=0
wait $pid || status=$?
tr -d '\r' < "$log" > "$log.lines"
[ $status -eq 0 ] || { cat "$log.lines"; fail "the unpacked server ended with status $status"; }
if grep -q "device library" "$log.lines"; then
  cat "$log.lines"
  fail "the unpacked server did not load the simulated library"
fi
grep -qx "ZelnorServer: output (port 60672): device working" "$log.lines" ||
  { cat "$log.lines"; fail "no device works"; }
tail -n 2 "$log.lines" | tr '\n' '|' | grep -qx "ZelnorServer: stopping|ZelnorServer: stopped|" ||
  { cat "$log.lines"; fail "the unpacked server did not stop in order"; }
echo "zip-test.sh: $name.zip passed"
