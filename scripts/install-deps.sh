#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick and silent
# when everything is present; uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
  iproute2 util-linux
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
