#!/usr/bin/env bash
# Reads KavZelnor.dll with objdump and checks, without running it: its file
# format (pei-i386 or pei-x86-64, the width the caller picks); the export
# table holds exactly the 45 names, OVX_name, _OVX_name and
# VBOVX_name of each call in table order on ordinals 1 to 45, the first two
# on one address and the third on another; and the DLL needs no DLL but the
# system's own (the C++ runtime and winpthreads are linked in).
# Usage: check-dll-file.sh <objdump> <KavZelnor.dll> <file format>
set -euo pipefail

objdump=$1
dll=$2
format=$3

calls=(Connect SetFreq SetBlockSize Go SetTimeout GetData PutData Close GoClear Clear SetMDIO1 SetAZero
       SetPacketBits GetAllPackets GetLatestPacketAndDiscard)
system_dlls=" kernel32.dll msvcrt.dll ws2_32.dll "

listing=$("$objdump" -p "$dll")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

actual_format=$("$objdump" -f "$dll" | sed -n 's/.*file format \(\S*\)$/\1/p')
[ "$actual_format" = "$format" ] || fail "file format is '$actual_format', not $format"

base=$(awk '/^Ordinal Base/ { print $3 }' <<<"$listing")
[ "$base" = 1 ] || fail "ordinal base is '$base', not 1"

# Export address table lines: "[   0] +base[   1] 41e0 Export RVA".
declare -A address_of_ordinal
while read -r ordinal address; do
  address_of_ordinal[$ordinal]=$address
done < <(sed -n 's/^\s*\[ *[0-9]*\] +base\[ *\([0-9]*\)\] \([0-9a-f]*\) Export RVA$/\1 \2/p' <<<"$listing")
[ "${#address_of_ordinal[@]}" = 45 ] || fail "${#address_of_ordinal[@]} exported addresses, not 45"

# Name table lines: "[  27] OVX_Clear", numbered from 0 unless the heading
# says the numbers are ordinals already.
name_table=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$listing")
bias=$base
grep -q '^\[Ordinal/Name Pointer\] Table.*Ordinal Base' <<<"$name_table" && bias=0
declare -A ordinal_of_name
while read -r index name; do
  ordinal_of_name[$name]=$((index + bias))
done < <(sed -n 's/^\s*\[ *\([0-9]*\)\] \(\S*\)$/\1 \2/p' <<<"$name_table")
[ "${#ordinal_of_name[@]}" = 45 ] || fail "${#ordinal_of_name[@]} exported names, not 45: ${!ordinal_of_name[*]}"

ordinal=1
for call in "${calls[@]}"; do
  for name in "OVX_$call" "_OVX_$call" "VBOVX_$call"; do
    [ "${ordinal_of_name[$name]:-}" = "$ordinal" ] || fail "$name is on ordinal '${ordinal_of_name[$name]:-none}', not $ordinal"
    ordinal=$((ordinal + 1))
  done
  first=${ordinal_of_name[OVX_$call]:-0} second=${ordinal_of_name[_OVX_$call]:-0} third=${ordinal_of_name[VBOVX_$call]:-0}
  [ "${address_of_ordinal[$first]:-a}" = "${address_of_ordinal[$second]:-b}" ] || fail "OVX_$call and _OVX_$call differ"
  [ "${address_of_ordinal[$first]:-a}" != "${address_of_ordinal[$third]:-a}" ] || fail "VBOVX_$call is OVX_$call"
done

while read -r needed; do
  [[ "$system_dlls" == *" ${needed,,} "* ]] || fail "needs $needed, which is not a system DLL"
done < <(sed -n 's/^\s*DLL Name: \(.*\)$/\1/p' <<<"$listing")

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of $dll failed" >&2
  exit 1
fi
echo "KavZelnor.dll ($format): 45 exports on ordinals 1 to 45 as tabled; needs only system DLLs"
