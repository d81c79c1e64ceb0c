#!/usr/bin/env bash
# Reads ZelnorPacketTest.exe with objdump and checks, without running it:
# the file format of the width, and that it needs no DLL but the system's
# own and KavZelnor.dll (the runtime is linked in), whose eight calls it
# imports by name.
# Usage: check-packettest-file.sh <objdump> <ZelnorPacketTest.exe> <file format>
set -euo pipefail

objdump=$1
program=$2
format=$3
allowed=" kernel32.dll msvcrt.dll user32.dll gdi32.dll kavzelnor.dll "

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

actual=$("$objdump" -f "$program" | sed -n 's/.*file format \(\S*\)$/\1/p')
[ "$actual" = "$format" ] || fail "file format is '$actual', not $format"
imports=$("$objdump" -p "$program")
while read -r dll; do
  [[ "$allowed" == *" ${dll,,} "* ]] || fail "ZelnorPacketTest.exe needs $dll"
done < <(sed -n 's/^\s*DLL Name: \(\S*\)$/\1/p' <<<"$imports")
library_calls=$(sed -n '/DLL Name: KavZelnor.dll/,/^$/p' <<<"$imports")
for call in OVX_Connect OVX_Close OVX_GetLatestPacketAndDiscard OVX_GetData OVX_PutData OVX_SetFreq OVX_Go \
            OVX_GoClear; do
  grep -qE "\s$call(@[0-9]+)?$" <<<"$library_calls" || fail "$call is not imported from KavZelnor.dll"
done

[ $failures -eq 0 ] || exit 1
echo "ZelnorPacketTest.exe: $format, system DLLs and KavZelnor.dll only, the library's eight calls bound at load"
