#!/usr/bin/env bash
# Reads ZelnorServer.exe and the simulated KavUSB.dll with objdump and nm and
# checks, without running them: the file format of the width; the server
# needs no DLL but the system's own (KavUSB.dll is loaded when it starts, so
# it is not among its imports); KavUSB.dll exports exactly the eight device
# functions and the test reload, undecorated; on 32-bit each device function
# is stdcall, removing its own arguments (the "@bytes" of its symbol).
# Usage: check-server-files.sh <objdump> <nm> <ZelnorServer.exe> <KavUSB.dll> <file format>
set -euo pipefail

objdump=$1
nm=$2
server=$3
library=$4
format=$5

# Each device function with the bytes of arguments it takes on 32-bit x86.
declare -A argument_bytes=(
  [GetDeviceByEEPROMData]=12 [DIO_ConfigureEx]=16 [DIO_StreamSetClocks]=12 [DIO_StreamOpen]=8
  [DIO_StreamFrame]=16 [DIO_StreamClose]=4 [DIO_Write1]=12 [KavUSB_ClearFIFO]=8
)
# advapi32.dll: the service control manager and the event log; user32.dll
# and gdi32.dll: the window.
system_dlls=" kernel32.dll msvcrt.dll ws2_32.dll advapi32.dll user32.dll gdi32.dll "

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for file in "$server" "$library"; do
  actual=$("$objdump" -f "$file" | sed -n 's/.*file format \(\S*\)$/\1/p')
  [ "$actual" = "$format" ] || fail "$file: file format is '$actual', not $format"
done

while read -r dll; do
  [[ "$system_dlls" == *" ${dll,,} "* ]] || fail "ZelnorServer.exe needs $dll"
done < <("$objdump" -p "$server" | sed -n 's/^\s*DLL Name: \(\S*\)$/\1/p')

exported=$("$objdump" -p "$library" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^\s*\[ *[0-9]*\] \(\S*\)$/\1/p' | sort | tr '\n' ' ')
expected=$(printf '%s\n' "${!argument_bytes[@]}" KavUSBSim_Reload | sort | tr '\n' ' ')
[ "$exported" = "$expected" ] || fail "KavUSB.dll exports '$exported', not '$expected'"

if [ "$format" = pei-i386 ]; then
  symbols=$("$nm" "$library")
  for name in "${!argument_bytes[@]}"; do
    grep -q " T _$name@${argument_bytes[$name]}\$" <<<"$symbols" ||
      fail "$name is not stdcall with ${argument_bytes[$name]} bytes of arguments"
  done
fi

[ $failures -eq 0 ] || exit 1
echo "ZelnorServer.exe and KavUSB.dll: $format, system DLLs only, the device functions exported as they should be"
