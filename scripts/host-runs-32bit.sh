#!/usr/bin/env bash
# Exits 0 when this host can execute 32-bit x86 programs, 1 when it cannot
# (a kernel built without 32-bit support, or one that turns it off), without
# installing anything: it runs a 96-byte 32-bit program of its own that only
# exits with status 7.
set -u

program=$(mktemp "${TMPDIR:-/tmp}/runs-32bit.XXXXXX") || exit 1
trap 'rm -f "$program"' EXIT

# ELF header (32-bit, little-endian, executable, i386, entry 0x08048054),
# one loadable segment over the whole file, then the code:
# mov eax, 1 (exit); mov ebx, 7; int 0x80.
printf '%b' \
  '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
  '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
  '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
  '\x00\x00\x00\x00' \
  '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
  '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
  '\xb8\x01\x00\x00\x00\xbb\x07\x00\x00\x00\xcd\x80' >"$program"
chmod +x "$program"
"$program" 2>/dev/null
[ $? -eq 7 ]
