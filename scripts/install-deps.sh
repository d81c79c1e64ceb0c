#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick and silent
# when everything is present; uses sudo when not run as root.
#   scripts/install-deps.sh          the Linux build and its tests
#   scripts/install-deps.sh windows  also the 32- and 64-bit Windows cross
#                                    builds and Wine to run their tests: 64-bit
#                                    Wine always, 32-bit Wine only where the
#                                    host can execute 32-bit programs
#   scripts/install-deps.sh screenshots   also what scripts/screenshots.sh
#                                    drives the windows with
#   scripts/install-deps.sh bench    also what the benchmarks measure the
#                                    server against: redis-server and
#                                    redis-benchmark
#   scripts/install-deps.sh package  only what the build of the Debian
#                                    packages needs (make package): no test
#                                    or benchmark tools
set -euo pipefail

# What the programs and libraries the packages ship are built from, and
# CPack's dependency and file tools.
shipped_packages=(
  cmake ninja-build g++ make pkg-config
  # The server tells systemd when it is ready, and serves its metrics page
  # over HTTP.
  libsystemd-dev libcivetweb-dev
  # The server announces itself on the network through Avahi's client library.
  libavahi-client-dev
  # The server's and the command-line client's argument parser, the client's
  # JSON writer (both header-only; the Windows build takes the parser's
  # headers too), and pcap files for the client's recordings and for the
  # simulated inputs that replay them.
  libcli11-dev nlohmann-json3-dev libpcap-dev
  # The two windows: Qt 6 Widgets with uic and moc.
  qt6-base-dev qt6-base-dev-tools
  # Mono's C# compiler builds Zelnor.dll, the .NET binding the development
  # packages ship.
  mono-mcs
  dpkg-dev file
)

packages=(
  "${shipped_packages[@]}"
  clang
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
  iproute2 util-linux
  # The discovery test runs a responder and its message bus in each of two
  # network namespaces, and browses with Avahi's own tool.
  avahi-daemon avahi-utils dbus-daemon
  # The metrics page's test parses it with Prometheus's own parser.
  python3-prometheus-client
  # tshark checks in the tests that capture tools open the recordings, and
  # decodes captures with the Wireshark dissector.
  tshark
  # promtool checks and tests the Prometheus rules.
  prometheus
  # Mono runs the .NET binding's tests against the server.
  mono-runtime
  # Only for the tests of zelnor's waveforms, which the viewers' own readers
  # judge: sigrok-cli samples them back, GTKWave's converters take them.
  sigrok-cli gtkwave
  # The Debian packages' tests: the linter, and systemd for checking the
  # unit and the system user (a minimal Debian 12 has no systemd).
  lintian systemd
  # The two windows' tests: Qt's platform plugins (offscreen for the tests,
  # xcb for a display), a font to draw text with, and a virtual display
  # with its authority tool for screenshots.
  qt6-qpa-plugins fonts-dejavu-core
  xvfb xauth
  # The Python package: its tests, its offline install with the system's
  # setuptools, and numpy for its optional bit arrays.
  python3 python3-pytest python3-pip python3-setuptools python3-wheel python3-numpy
)

# The request benchmark's yardstick: redis-server answering PING, and
# redis-benchmark (in redis-tools) driving it, plain and pipelined.
bench_packages=(redis-server redis-tools)

# A window manager for the windows' frames and captions, a tool to click,
# and one to grab the windows.
screenshot_packages=(openbox xdotool imagemagick)

# Both cross toolchains and 64-bit Wine; Wine's 32-bit half comes from the
# i386 architecture, which only a host that runs 32-bit programs can use.
# wixl builds the MSI installers; msitools reads their tables back and adds
# the ones wixl has no element for; osslsigncode signs what is shipped when
# given a certificate, and openssl makes the throwaway one the test signs with.
windows_packages=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  wixl msitools
  osslsigncode openssl
)
wine32_packages=(wine32:i386)

want_wine32=false
case "${1:-}" in
  "") ;;
  windows)
    packages+=("${windows_packages[@]}")
    if bash "$(dirname "$0")/host-runs-32bit.sh"; then
      want_wine32=true
      packages+=("${wine32_packages[@]}")
    else
      echo "This host cannot execute 32-bit programs: no 32-bit Wine; the 32-bit Windows tests will be skipped"
    fi
    ;;
  screenshots) packages+=("${screenshot_packages[@]}") ;;
  bench) packages+=("${bench_packages[@]}") ;;
  package) packages=("${shipped_packages[@]}") ;;
  *) echo "usage: $0 [windows|screenshots|bench|package]" >&2; exit 2 ;;
esac

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

need_update=false
if $want_wine32 && ! dpkg --print-foreign-architectures | grep -qx i386; then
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
