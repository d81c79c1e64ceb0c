#!/usr/bin/env bash
# Builds the Windows installer of one width with wixl from Zelnor.wxs and a
# staged install tree (cmake --install <build> --prefix <stage>): the
# client library's development files (lib, include) listed by wixl-heat;
# then the tables wixl has no element for (msi-tables.sh), and the programs,
# DLLs and the installer signed where a certificate is given (sign.sh).
# Usage: make-msi.sh <win32|win64> <version> <stage folder> <output .msi>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
width=$1
version=$2
stage=$(cd "$3" && pwd)
output=$4

case "$width" in
  win64) arch=x64 program_files=ProgramFiles64Folder win64=yes heat_width=(--win64) ;;
  win32) arch=x86 program_files=ProgramFilesFolder win64=no heat_width=() ;;
  *) echo "make-msi.sh: width must be win32 or win64" >&2; exit 2 ;;
esac

development=$(mktemp --suffix=.wxs)
trap 'rm -f "$development"' EXIT
(cd "$stage" && find lib include -type f | LC_ALL=C sort) |
  wixl-heat --prefix "" --directory-ref INSTALLDIR --component-group DevelopmentFiles --var var.Stage \
    "${heat_width[@]}" > "$development"
# wixl takes the files' sources relative to the folder it runs in; -a sets
# the package's platform.
output=$(realpath -m "$output")
cd "$stage"
bash "$here/sign.sh" bin/*.exe bin/*.dll bin/simulated/*.dll
wixl -a "$arch" -D Version="$version" -D Stage=. -D ProgramFiles="$program_files" -D Win64="$win64" \
  -o "$output" "$here/Zelnor.wxs" "$development"
bash "$here/msi-tables.sh" "$output"
bash "$here/sign.sh" "$output"
