#!/usr/bin/env bash
# ZelnorPacketTest.exe's window under Wine on a virtual display, driven from
# outside by ui-driver.exe, against the server that run-under-wine.sh
# started beside it. read (default devices): a wrong host logs the library's
# error and changes nothing; Connect to input 0, Freq On, Go Clear, Get
# Latest and Get Oldest log packets in packet text; Disconnect hides the
# packet buttons again. loop (input 0 looped back from the output port):
# Connect to the output port, Put Packet sends the typed packet, which comes
# back on input 0; Clear Log empties the log.
# Usage: packettest-window-test.sh read|loop <ZelnorPacketTest.exe> <ui-driver.exe> <Linux zelnor>
set -uo pipefail

mode=$1
tool_exe=$2
driver_exe=$3
linux_cli=$4
caption="MainForm"
host="Edit#0"
packet="Edit#1"
log="Edit#2"
size="Static#0"
start_seconds=60
work=$(mktemp -d)
tool_pid=
reader_pid=

cleanup() {
  for pid in $reader_pid $tool_pid; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../../../support/win32/ui-driver.sh"

click() {
  driver click "$caption" "Button:$1" || fail "no button \"$1\""
}

last_log_line() {
  driver text "$caption" "$log" | tail -n 1
}

expect_last() {
  local line
  line=$(last_log_line)
  [ "$line" = "$1" ] || fail "the log ends with \"$line\", not \"$1\""
}

# Clicks the button until the log's last line matches the pattern, for up
# to a few seconds (the stream has to fill a packet first).
click_until() {
  local line
  for _ in $(seq 1 20); do
    click "$1"
    line=$(last_log_line)
    [[ "$line" =~ $2 ]] && { echo "$line"; return 0; }
    sleep 0.25
  done
  fail "after \"$1\" the log ends with \"$line\""
}

"$ZELNOR_WINE_LOADER" "$tool_exe" &
tool_pid=$!
driver wait "$caption" $start_seconds || fail "no window \"$caption\""

[ "$(driver text "$caption" "$host")" = 127.0.0.1 ] || fail "the host box does not start with 127.0.0.1"
[ "$(driver text "$caption" "$size")" = "176 bits" ] || fail "the size label does not show a random packet"

if [ "$mode" = read ]; then
# As laid out, then 100 pixels wider: the packet box keeps both margins,
# Clear Log its distance to the right edge, the rest stays where it is.
expect_rect() {
  local rect
  rect=$(driver rect "$caption" "$1")
  [ "$rect" = "$2" ] || fail "$1 is at $rect, not $2"
}
expect_rect "$packet" "8 64 561 21"
expect_rect "Button:Clear Log" "488 88 81 25"
expect_rect "Button:Connect" "136 8 81 49"
read -r _ _ log_width log_height < <(driver rect "$caption" "$log")
driver grow "$caption" 100 50
expect_rect "$packet" "8 64 661 21"
expect_rect "Button:Clear Log" "588 88 81 25"
expect_rect "Button:Connect" "136 8 81 49"
expect_rect "$log" "0 121 $((log_width + 100)) $((log_height + 50))"
echo "packettest-window-test.sh: laid out as designed; resized, the packet box and Clear Log follow the right edge"

driver settext "$caption" "$host" "127.0.0.1:1"
click Connect
expect_last "Error 1203 connecting."
[ "$(driver visible "$caption" "Button:Connect")" = visible ] || fail "a failed connect changed the Connect button"
[ "$(driver visible "$caption" "Button#7")" = hidden ] || fail "a failed connect showed the packet button"
echo "packettest-window-test.sh: a wrong host logs the library's error"

driver settext "$caption" "$host" 127.0.0.1
click Read
click Connect
expect_last "Connected."
click "Freq On"
expect_last "SetFreq 10k: OK"
click "Go Clear"
expect_last "Go Clear: OK"
click_until "Get Latest" '^Got packet: 22B @ [0-9]{1,2}:[0-9]{2}:[0-9]{2}.* = ([01]{8} ){22}$'
click_until "Get Oldest" '^Got packet: 22B = ([01]{8} ){22}$'
click Disconnect
[ "$(driver visible "$caption" "Button:Get Oldest")" = hidden ] || fail "Get Oldest shows after Disconnect"
echo "packettest-window-test.sh: reading logs the newest and the oldest packet"
else

# Input 0 read from Linux while the tool writes to the looped output port.
"$linux_cli" read --port in0 --freq 10240 --format bits --seconds 8 > "$work/in0" 2> "$work/reader.log" &
reader_pid=$!
sleep 1
click Connect
expect_last "Connected."
click "Freq On"
expect_last "SetFreq 10k: OK"
click Go
expect_last "Go: OK"
bits="11110000110011001010101000000000111111111000000001111111101010100101010111001100001100110000111111110000101100100100110110101010010101011110000000001111111111111000000011111110"
driver settext "$caption" "$packet" "$bits"
[ "$(driver text "$caption" "$size")" = "176 bits" ] || fail "the size label does not follow the packet box"
click "Put Packet"
expect_last "Put packet: 22B"
wait $reader_pid
reader_pid=
tr -d ' ' < "$work/in0" | grep -q "$bits" || { head -n 3 "$work/in0"; cat "$work/reader.log"; fail "the packet put did not come back on input 0"; }
click Disconnect
echo "packettest-window-test.sh: the packet put on the output port came back on input 0"
click "Clear Log"
[ -z "$(driver text "$caption" "$log")" ] || fail "Clear Log left lines"
fi
driver close "$caption"
wait $tool_pid || fail "the tool ended with an error"
tool_pid=
