#!/bin/bash
# Three hosts on one link, made of network namespaces: "server" (10.77.0.1)
# and "second" (10.77.0.3), each joined by a veth pair to a bridge on
# "browser" (10.77.0.2), and each with its own message bus and Avahi daemon,
# as the machines of a lab have. Sourced by the
# discovery test; lan_up makes it, lan_down (run on exit) takes it apart.
# Where it cannot be made (not root, no namespaces, no Avahi), lan_up says
# why on standard error and returns 77, the tests' skip code.
#   in_host NAME COMMAND...   runs COMMAND on host NAME, on its bus
#   in_host_background NAME COMMAND...   the same in the background

# Interface names take 15 bytes.
LAN_PREFIX=zl$(($$ % 100000))
LAN_HOSTS=(server second browser)
LAN_DIR=$(mktemp -d /tmp/zelnor-lan.XXXXXX)
declare -A LAN_ADDRESS=([server]=10.77.0.1 [second]=10.77.0.3 [browser]=10.77.0.2)
# How long a daemon may take to come up, on a busy machine.
LAN_START_SECONDS=20

lan_skip() {
  echo "SKIPPED: $*" >&2
  return 77
}

in_host() {
  local name=$1
  shift
  ip netns exec "$LAN_PREFIX$name" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$LAN_DIR/$name/bus" "$@"
}

# As in_host, in the background, with the program's own pid in LAN_PID (each
# step execs the next), so that a signal reaches the program itself.
in_host_background() {
  (
    name=$1
    shift
    exec ip netns exec "$LAN_PREFIX$name" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$LAN_DIR/$name/bus" "$@"
  ) &
  LAN_PID=$!
}

lan_write_configs() {
  local name=$1
  mkdir -p "$LAN_DIR/$name"
  cat > "$LAN_DIR/$name/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$LAN_DIR/$name/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  # Each host a name of its own, as machines of a lab have: the same name on
  # one link would be renamed after a conflict, slowly.
  cat > "$LAN_DIR/$name/avahi.conf" <<CONF
[server]
host-name=$LAN_PREFIX$name
use-ipv4=yes
use-ipv6=no
allow-interfaces=${LAN_PREFIX}$name
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
}

lan_start_daemons() {
  local name=$1
  in_host "$name" dbus-daemon --config-file="$LAN_DIR/$name/bus.conf" --fork \
    --print-pid > "$LAN_DIR/$name/bus.pid" || return 1
  lan_start_avahi "$name"
}

# Avahi's pid file and socket go to a folder of this host's own.
lan_start_avahi() {
  local name=$1
  in_host_background "$name" sh -c "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon &&
    exec avahi-daemon -f '$LAN_DIR/$name/avahi.conf' --no-drop-root --no-chroot --no-rlimits --no-proc-title" \
    > "$LAN_DIR/$name/avahi.log" 2>&1
  echo $LAN_PID > "$LAN_DIR/$name/avahi.pid"
  local deadline=$((SECONDS + LAN_START_SECONDS))
  until grep -q "Server startup complete" "$LAN_DIR/$name/avahi.log"; do
    [ $SECONDS -lt $deadline ] || { cat "$LAN_DIR/$name/avahi.log" >&2; return 1; }
    sleep 0.1
  done
}

lan_stop_avahi() {
  local name=$1
  [ -f "$LAN_DIR/$name/avahi.pid" ] || return 0
  local pid
  pid=$(cat "$LAN_DIR/$name/avahi.pid")
  kill "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  rm -f "$LAN_DIR/$name/avahi.pid"
}

lan_up() {
  [ "$(id -u)" = 0 ] || { lan_skip "the arrangement of hosts needs root"; return; }
  for tool in ip avahi-daemon avahi-browse dbus-daemon; do
    command -v $tool > /dev/null || { lan_skip "$tool is not installed"; return; }
  done
  ip netns add "${LAN_PREFIX}server" 2> /dev/null || { lan_skip "no network namespace can be made here"; return; }
  ip netns add "${LAN_PREFIX}second" || return 1
  ip netns add "${LAN_PREFIX}browser" || return 1
  ip -n "${LAN_PREFIX}browser" link add "${LAN_PREFIX}browser" type bridge || { lan_skip "no bridge can be made here"; return; }
  for name in server second; do
    ip link add "$LAN_PREFIX$name" netns "$LAN_PREFIX$name" type veth \
      peer name "p$LAN_PREFIX$name" netns "${LAN_PREFIX}browser" || { lan_skip "no veth pair can be made here"; return; }
    ip -n "${LAN_PREFIX}browser" link set "p$LAN_PREFIX$name" master "${LAN_PREFIX}browser" up
  done
  for name in "${LAN_HOSTS[@]}"; do
    ip -n "$LAN_PREFIX$name" link set lo up
    ip -n "$LAN_PREFIX$name" addr add "${LAN_ADDRESS[$name]}/24" dev "$LAN_PREFIX$name"
    ip -n "$LAN_PREFIX$name" link set "$LAN_PREFIX$name" up multicast on
    # The only route off the host: multicast finds its interface by it.
    ip -n "$LAN_PREFIX$name" route add default dev "$LAN_PREFIX$name"
    lan_write_configs "$name"
    lan_start_daemons "$name" || { lan_skip "the message bus or Avahi daemon would not start"; return; }
  done
}

lan_down() {
  for name in "${LAN_HOSTS[@]}"; do
    lan_stop_avahi "$name"
    [ -f "$LAN_DIR/$name/bus.pid" ] && kill "$(cat "$LAN_DIR/$name/bus.pid")" 2>/dev/null
    ip netns del "$LAN_PREFIX$name" 2>/dev/null
  done
  rm -rf "$LAN_DIR"
}
