#!/usr/bin/env bash
# Takes the documentation's pictures of both Windows windows under 64-bit Wine,
# docs/server-window-windows.png and docs/packettest-window-windows.png:
# ZelnorServer.exe on the simulated devices with its status view shown, and
# ZelnorPacketTest.exe after reading a packet from it, each driven by
# ui-driver.exe on a virtual display with a window manager, in a network
# namespace of its own (the server's fixed ports), with a Wine prefix of the
# build's own.
# Usage: scripts/screenshots-windows.sh [Windows build folder, default build-win64]
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  cd "$(dirname "$0")/.."
  build=${1:-build-win64}
  bash scripts/install-deps.sh windows
  if [ ! -f "$build/bin/ZelnorServer.exe" ] || [ ! -f "$build/bin/ZelnorPacketTest.exe" ] ||
     [ ! -f "$build/bin/ui-driver.exe" ]; then
    cmake --preset win64
    cmake --build --preset win64 --target ZelnorServer ZelnorPacketTest ui-driver KavZelnor KavUSB
  fi
  export WINEPREFIX=$(realpath "$build")/wineprefix WINEARCH=win64 ZELNOR_WINE_LOADER=/usr/lib/wine/wine64
  bash tests/support/run-under-wine.sh --prepare
  exec sh tests/support/in-netns.sh bash tests/support/run-under-wine.sh --linux \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inside "$build"
fi

build=$(realpath "$2")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

driver() { "$ZELNOR_WINE_LOADER" "$build/bin/ui-driver.exe" "$@" | tr -d '\r'; }

# The top-level X window that carries this caption.
x_window() { xdotool search --onlyvisible --name "^$1\$" | head -n 1; }

shoot() {
  import -window "$1" -frame "docs/$2"
  echo "wrote docs/$2"
}

export XDG_RUNTIME_DIR=$(mktemp -d)
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

"$ZELNOR_WINE_LOADER" "$build/bin/ZelnorServer.exe" >/dev/null 2>&1 &
pids+=($!)
driver wait "Zelnor Server" 60
xdotool windowmove "$(x_window "Zelnor Server")" 40 40
driver click "Zelnor Server" "Button:View Status"

"$ZELNOR_WINE_LOADER" "$build/bin/ZelnorPacketTest.exe" >/dev/null 2>&1 &
pids+=($!)
driver wait MainForm 60
xdotool windowmove "$(x_window MainForm)" 400 40
for button in Read Connect "Freq On" "Go Clear"; do driver click MainForm "Button:$button"; done
sleep 1
driver click MainForm "Button:Get Latest"
driver click MainForm "Button:Get Oldest"
sleep 1.5                             # a status tick with the client counted

shoot "$(x_window "Zelnor Server")" server-window-windows.png
shoot "$(x_window MainForm)" packettest-window-windows.png
driver close MainForm
driver close "Zelnor Server"
