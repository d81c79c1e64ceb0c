#!/usr/bin/env bash
# Runs a Windows test program under Wine, meant to be called inside a network
# namespace of the test's own (in-netns.sh), optionally beside a ZelnorServer
# on the simulated devices: the Linux one, or the Windows one under Wine too.
# Or runs a Linux test program that starts Windows programs under Wine itself.
#
# Wine's sockets are made by its wineserver process, in the namespace that
# process started in, not the program's. So each run first ends any
# wineserver of the prefix (one left from a run in another namespace would
# carry this run's sockets there), lets its own start here, and ends it again
# before the namespace goes.
#
# A 32-bit prefix needs a host that can execute 32-bit programs; on any
# other host every run, the prefix's preparation included, is reported as
# skipped (exit status 77) with the reason.
#
# Usage: run-under-wine.sh --prepare
#          creates the Wine prefix once (no display needed)
#        run-under-wine.sh [--server <KAVUSB_SIM value>] <program.exe> [arguments...]
#        run-under-wine.sh --linux <program> [arguments...]
#          runs a Linux program that starts Windows ones under Wine
# Environment: WINEPREFIX, the build's own prefix; WINEARCH, its width (win32
# or win64); ZELNOR_WINE_LOADER, the Wine loader of that width;
# ZELNOR_SERVER, the server program for --server (a .exe runs under Wine).
set -u

skipped_status=77

# How long the server may take until its output port accepts connections.
server_start_seconds=30
server_output_port=60672

: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the build}"
: "${WINEARCH:?WINEARCH must be win32 or win64}"
: "${ZELNOR_WINE_LOADER:?ZELNOR_WINE_LOADER must name the Wine loader of that width}"
if [ "$WINEARCH" = win32 ] && ! bash "$(dirname "$0")/../../scripts/host-runs-32bit.sh"; then
  echo "Skipped: this host cannot execute 32-bit programs, so 32-bit Wine cannot start here"
  exit $skipped_status
fi
export WINEDEBUG="${WINEDEBUG:--all}"
# No prompts to fetch the .NET and HTML engines, which the tests never use.
export WINEDLLOVERRIDES="mscoree,mshtml="

stop_wineserver() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
}

if [ "${1:-}" = --prepare ]; then
  [ -f "$WINEPREFIX/system.reg" ] && exit 0
  "$ZELNOR_WINE_LOADER" wineboot --init || exit 1
  stop_wineserver
  exit 0
fi

server_pid=
# SIGINT, which Wine turns into Ctrl-C for a Windows server.
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -INT "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=
}

port_accepts() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start_server() {
  : "${ZELNOR_SERVER:?ZELNOR_SERVER must name the server program}"
  [ -x "$ZELNOR_SERVER" ] || { echo "run-under-wine.sh: no server program at $ZELNOR_SERVER" >&2; return 1; }
  if port_accepts "$server_output_port"; then
    echo "run-under-wine.sh: port $server_output_port is taken; run inside a network namespace" >&2
    return 1
  fi
  local loader=()
  case "$ZELNOR_SERVER" in *.exe) loader=("$ZELNOR_WINE_LOADER") ;; esac
  KAVUSB_SIM="$1" "${loader[@]}" "$ZELNOR_SERVER" --headless &
  server_pid=$!
  deadline=$(($(date +%s) + server_start_seconds))
  until port_accepts "$server_output_port"; do
    if ! kill -0 "$server_pid" 2>/dev/null || [ "$(date +%s)" -ge "$deadline" ]; then
      echo "run-under-wine.sh: the server did not start listening" >&2
      return 1
    fi
    sleep 0.1
  done
}

trap 'stop_server; stop_wineserver' EXIT
trap 'exit 130' INT TERM

stop_wineserver
if [ "${1:-}" = --server ]; then
  start_server "$2" || exit 1
  shift 2
fi
if [ "${1:-}" = --linux ]; then
  shift
  "$@"
else
  "$ZELNOR_WINE_LOADER" "$@"
fi
status=$?
exit $status
