#!/usr/bin/env bash
# Takes the documentation's pictures of both windows, docs/server-window.png and
# docs/packettest-window.png: a server on the simulated devices with its
# status view shown, and the test tool after reading a packet from it, each a
# real window under a virtual display with a window manager; and
# docs/waveform-gtkwave.png, a short read of in0 as a waveform opened in
# GTKWave. Runs in a network namespace of its own, so that the server's
# fixed ports are free.
# Usage: scripts/screenshots.sh [build folder, default build]
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  cd "$(dirname "$0")/.."
  build=${1:-build}
  bash scripts/install-deps.sh screenshots
  if [ ! -x "$build/bin/ZelnorServerWindow" ] || [ ! -x "$build/bin/ZelnorPacketTest" ] || [ ! -x "$build/bin/zelnor" ]; then
    cmake --preset default
    cmake --build --preset default --target ZelnorServerWindow ZelnorPacketTest zelnor
  fi
  exec sh tests/support/in-netns.sh xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inside "$build"
fi

build=$(realpath "$2")
server_pid=""
tool_pid=""
viewer_pid=""
wm_pid=""
capture=$(mktemp -d)
cleanup() {
  for pid in $viewer_pid $tool_pid $server_pid $wm_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$capture"
}
trap cleanup EXIT

# Waits until a window with a title that matches this pattern is mapped and
# prints its id.
window_like() {
  for _ in $(seq 1 100); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$id" ]; then
      echo "$id"
      return
    fi
    sleep 0.1
  done
  echo "screenshots.sh: no window \"$1\" appeared" >&2
  exit 1
}

window_of() { window_like "^$1\$"; }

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

# Three packets of in0 as a waveform, opened with both wires shown and the
# whole capture in view.
(cd "$capture" && "$build/bin/zelnor" read --port in0 --freq 10240 --count 3 --output in0.vcd)
cat > "$capture/show.tcl" <<'TCL'
gtkwave::addSignalsFromList {in0.gap in0.data}
gtkwave::/Time/Zoom/Zoom_Full
TCL
(cd "$capture" && exec gtkwave --rcvar "initial_window_x 960" --rcvar "initial_window_y 300" \
  --rcvar "hide_sst on" --script show.tcl in0.vcd >/dev/null 2>&1) &
viewer_pid=$!
viewer=$(window_like "^GTKWave - in0.vcd")
sleep 2                               # the script's zoom
shoot "$viewer" waveform-gtkwave.png
