#!/bin/bash
# The Windows side of finding servers under Wine, by hand (not part of
# ctest): on the hosts of lan-pair.sh, a Linux server is browsed for by
# discover-probe.exe (ZLX_Discover in the 64-bit KavZelnorExt.dll), and the
# 64-bit ZelnorServer.exe shows what it logs of its announcement. Wine's
# wineserver is ended before each run, so that the next one starts in the
# host's namespace.
# Usage: wine-check.sh [LINUX_BUILD] [WIN64_BUILD]   (as root)
set -u
here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "${1:-$here/../../build}" && pwd)
win64=$(cd "${2:-$here/../../build-win64}" && pwd)
. "$here/lan-pair.sh"
export WINEPREFIX=${WINEPREFIX:-$LAN_DIR/wine} WINEARCH=win64 WINEDEBUG=-all
wine=/usr/lib/wine/wine64
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null; done
  /usr/lib/wine/wineserver -k 2> /dev/null
  lan_down
}
trap cleanup EXIT
lan_up || exit $?
x86_64-w64-mingw32-gcc-posix -I"$here/../../include" "$here/discover-probe.c" -o "$win64/bin/discover-probe.exe" \
  "$win64/lib/libKavZelnorExt.dll.a" || exit 1
in_host server "$wine" wineboot -i > /dev/null 2>&1
/usr/lib/wine/wineserver -k 2> /dev/null
in_host_background server env KAVUSB_SIM="" "$linux/bin/ZelnorServer" --headless > "$LAN_DIR/linux-server.log" 2>&1
pids+=("$LAN_PID")
sleep 3
echo "=== discover-probe.exe under Wine on the browsing host"
in_host browser timeout 60 "$wine" "$win64/bin/discover-probe.exe"
/usr/lib/wine/wineserver -k 2> /dev/null
echo "=== ZelnorServer.exe under Wine on the second host"
in_host_background second env KAVUSB_SIM="" "$wine" "$win64/bin/ZelnorServer.exe" --headless > "$LAN_DIR/wine-server.log" 2>&1
pids+=("$LAN_PID")
sleep 15
cat "$LAN_DIR/wine-server.log"
