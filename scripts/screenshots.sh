#!/usr/bin/env bash
# Takes the README's pictures of both windows, docs/server-window.png and
# docs/packettest-window.png: a server on the simulated devices with its
# status view shown, and the test tool after reading a packet from it, each a
# real window under a virtual display with a window manager. Runs in a
# network namespace of its own, so that the server's fixed ports are free.
# Usage: scripts/screenshots.sh [build folder, default build]
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  cd "$(dirname "$0")/.."
  build=${1:-build}
  bash scripts/install-deps.sh screenshots
  if [ ! -x "$build/bin/ZelnorServerWindow" ] || [ ! -x "$build/bin/ZelnorPacketTest" ]; then
    cmake --preset default
    cmake --build --preset default --target ZelnorServerWindow ZelnorPacketTest
  fi
  exec sh tests/support/in-netns.sh xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inside "$build"
fi

build=$2
server_pid=""
tool_pid=""
wm_pid=""
cleanup() {
  for pid in $tool_pid $server_pid $wm_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits until a window with this exact title is mapped and prints its id.
window_of() {
  for _ in $(seq 1 100); do
    if id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$id" ]; then
      echo "$id"
      return
    fi
    sleep 0.1
  done
  echo "screenshots.sh: no window \"$1\" appeared" >&2
  exit 1
}

# Clicks at x, y inside a window's client area.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.5
}

shoot() {
  import -window "$1" -frame "docs/$2"
  echo "wrote docs/$2"
}

export XDG_RUNTIME_DIR=$(mktemp -d)
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

"$build/bin/ZelnorServerWindow" >/dev/null 2>&1 &
server_pid=$!
server=$(window_of "Zelnor Server")
xdotool windowmove "$server" 40 40
click "$server" 40 12                 # View Status

"$build/bin/ZelnorPacketTest" >/dev/null 2>&1 &
tool_pid=$!
tool=$(window_of "MainForm")
xdotool windowmove "$tool" 400 40
click "$tool" 20 36                   # Read
click "$tool" 176 32                  # Connect
click "$tool" 264 32                  # Freq On
click "$tool" 528 32                  # Go Clear
sleep 1
click "$tool" 208 100                 # Get Latest
sleep 1.5                             # a status tick with the client counted

shoot "$server" server-window.png
shoot "$tool" packettest-window.png
