#!/bin/bash
# Zelnor.dll with Mono against the real server on simulated devices: the
# binding's test program, and the example of docs/dotnet.md, taken from the
# page and compiled as it is, with its output checked line by line.
# Usage: dotnet-test.sh SERVER ASSEMBLY_DIR LIBRARY_DIR DOCS_PAGE TEST_SOURCE
#        (in a network namespace: in-netns.sh)
set -euo pipefail
server=$1
assembly_dir=$2
library_dir=$3
page=$4
test_source=$5

skip() { echo "SKIPPED: $*"; exit 77; }
[ "${ZELNOR_NETNS:-}" = 1 ] || skip "no network namespace for the server's fixed ports"
command -v mcs >/dev/null || skip "mcs (mono-mcs) is not installed"
command -v mono >/dev/null || skip "mono (mono-runtime) is not installed"

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

cp "$assembly_dir/Zelnor.dll" "$assembly_dir/Zelnor.dll.config" "$work/"
awk '/^```csharp$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$page" >"$work/ReadPackets.cs"
[ -s "$work/ReadPackets.cs" ] || { echo "no csharp example in $page"; exit 1; }
mcs -nologo -warnaserror -r:"$work/Zelnor.dll" -out:"$work/ReadPackets.exe" "$work/ReadPackets.cs"
mcs -nologo -warnaserror -r:"$work/Zelnor.dll" -out:"$work/BindingTest.exe" "$test_source"

KAVUSB_SIM= "$server" --headless >/dev/null 2>&1 &
server_pid=$!
for port in 60688 60689 60690 60672; do
  for _ in $(seq 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
done

# Only the libraries Zelnor.dll.config names, as the runtime package has
# them (no development link), so that Mono's map is what finds them.
mkdir "$work/lib"
for library in $(grep -o 'target="[^"]*"' "$work/Zelnor.dll.config" | cut -d'"' -f2); do
  cp -L "$library_dir/$library" "$work/lib/"
done
export LD_LIBRARY_PATH=$work/lib
mono "$work/BindingTest.exe"

output=$(mono "$work/ReadPackets.exe" 127.0.0.1)
echo "$output"
status=0
expect() {
  grep -Eq "$1" <<<"$output" || { echo "the example's output lacks: $1"; status=1; }
}
expect '^in0 working: True$'
expect '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12}  ([0-9A-F]{2}-){7}[0-9A-F]{2}$'
expect '^packets captured: [1-9][0-9]*$'
expect '^OVX_ERROR_NO_NET_OR_BAD_PATH: no server listening \(result code 1203\)$'
exit $status
