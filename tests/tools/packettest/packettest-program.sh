#!/bin/sh
# The test tool's program where no display is: --help prints the usage and
# exits 0, and a plain start says in one line why there is no window and
# exits 1, both before Qt would abort.
# Usage: packettest-program.sh PROGRAM
program=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@"; }

help=$(run --help 2>&1) || fail "--help exits with status $?: $help"
case $help in
  "Usage: ZelnorPacketTest"*) ;;
  *) fail "--help prints: $help" ;;
esac

error=$(run 2>&1)
status=$?
[ $status -eq 1 ] || fail "without a display it exits with status $status: $error"
[ "$error" = "ZelnorPacketTest: no display to show the window on (none of DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set)" ] ||
  fail "without a display it says: $error"
