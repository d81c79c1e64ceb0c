#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick and silent
# when everything is present; uses sudo when not run as root.
#   scripts/install-deps.sh          the Linux build and its tests
#   scripts/install-deps.sh win32    also the 32-bit Windows cross build and
#                                    Wine to run its tests
#   scripts/install-deps.sh screenshots   also what scripts/screenshots.sh
#                                    drives the windows with
set -euo pipefail

packages=(
  cmake ninja-build g++ clang make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
  iproute2 util-linux
  # The two windows: Qt 6 Widgets with uic and moc, its platform plugins
  # (offscreen for the tests, xcb for a display), a font to draw text with,
  # and a virtual display with its authority tool for screenshots.
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins fonts-dejavu-core
  xvfb xauth
)

# A window manager for the windows' frames and captions, a tool to click,
# and one to grab the windows.
screenshot_packages=(openbox xdotool imagemagick)

# Wine's 32-bit half comes from the i386 architecture.
win32_packages=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386
)

want_win32=false
case "${1:-}" in
  "") ;;
  win32) want_win32=true; packages+=("${win32_packages[@]}") ;;
  screenshots) packages+=("${screenshot_packages[@]}") ;;
  *) echo "usage: $0 [win32|screenshots]" >&2; exit 2 ;;
esac

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

need_update=false
if $want_win32 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture for Wine"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  need_update=true
fi

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && ! $need_update && exit 0

echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
[ ${#missing[@]} -eq 0 ] || "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
