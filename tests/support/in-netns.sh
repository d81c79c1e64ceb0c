#!/bin/sh
# Runs a program in a network namespace of its own: only the loopback
# interface, brought up, and ephemeral ports kept below 60672, so that the
# system's fixed ports are free for the program's servers and no other
# program's sockets are met. Inside, ZELNOR_NETNS=1 is set. Where no namespace
# can be made (neither as root nor through a user namespace), the program runs
# as it is and the tests that need the namespace skip.
# Usage: in-netns.sh <program> [arguments...]
set -u

if [ "${1:-}" = --inside ]; then
  shift
  ip link set lo up || exit 1
  echo "32768 60671" > /proc/sys/net/ipv4/ip_local_port_range || exit 1
  ZELNOR_NETNS=1 exec "$@"
fi

for flags in -n -rn; do
  if unshare $flags true 2>/dev/null; then
    exec unshare $flags /bin/sh "$0" --inside "$@"
  fi
done
echo "in-netns.sh: no network namespace can be made here; tests that need one skip" >&2
exec "$@"
