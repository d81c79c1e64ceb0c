#!/usr/bin/env bash
# Cross-builds KavZelnor.dll and its Windows test programs for both widths
# and runs each width's tests under Wine of that width against the Linux
# server, which must be built already (build/bin/ZelnorServer). A host that
# cannot execute 32-bit programs reports the 32-bit tests that run the DLL as
# skipped; the check of the 32-bit DLL file runs everywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in win32 win64; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  if [ "$preset" = win32 ] && ! bash scripts/host-runs-32bit.sh; then
    echo "win32: this host cannot execute 32-bit programs, so 32-bit Wine cannot start;" \
         "the tests that run the 32-bit DLL are reported skipped"
  fi
  ctest --preset "$preset"
done
