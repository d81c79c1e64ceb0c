#!/usr/bin/env bash
# Cross-builds ZelnorServer.exe, the simulated KavUSB.dll, KavZelnor.dll and
# their Windows test programs for both widths and runs each width's tests
# under Wine of that width: the DLL against the Linux server and against the
# Windows one, the Windows server driven by the Linux build's tests of the
# server program, its device library search, its service mode, both windows
# driven on a virtual display, the zip and the installer. The Linux server,
# the command-line client and those tests must be built already
# (build/bin/ZelnorServer, build/bin/zelnor, build/tests). A host that cannot
# execute 32-bit programs reports every 32-bit test that runs a Windows
# program as skipped; the checks of the 32-bit files (the DLL, the server,
# the installer's tables) run everywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in win32 win64; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  if [ "$preset" = win32 ] && ! bash scripts/host-runs-32bit.sh; then
    echo "win32: this host cannot execute 32-bit programs, so 32-bit Wine cannot start;" \
         "the tests that run the 32-bit programs are reported skipped"
  fi
  ctest --preset "$preset"
done
