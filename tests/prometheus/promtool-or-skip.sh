#!/bin/sh
# promtool with its arguments; status 77 (skipped) where it is not installed.
command -v promtool >/dev/null || { echo "SKIPPED: promtool (Debian package prometheus) is not installed"; exit 77; }
exec promtool "$@"
