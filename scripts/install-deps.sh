#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick and silent
# when everything is present; uses sudo when not run as root.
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

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
