#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own (a copy of the build's):
# msiexec installs the files under Program Files and registers the service
# ZelnorServer with the LISTEN given, automatic start, as LocalService, and
# starts it; the Linux command-line client then finds all four ports
# working; net stop ends it in order and net start starts it again; a newer
# version installed without LISTEN replaces the first (one product left, the newer, and the
# service on the default 127.0.0.1); msiexec /x removes the files and the
# service.
# Run by run-under-wine.sh --linux, inside a network namespace.
# Usage: msi-test.sh <build folder> <win32|win64> <version> <installer.msi> <zelnor client>
set -euo pipefail
build=$1
width=$2
version=$3
msi=$4
client=$5

start_seconds=60
ports=(60688 60689 60690 60672)

work=$build/msi-test
fail() { echo "msi-test.sh: $*" >&2; [ ! -f "$work/wine.log" ] || grep -a eventlog "$work/wine.log" >&2; exit 1; }
port_accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
windows_path() { echo "Z:${1//\//\\}"; }

source "$(dirname "$0")/../../support/win32/service-prefix.sh"

# A fresh prefix's first msiexec can fail once and install nothing.
msiexec() { wine msiexec "$@" || { wineserver -w; wine msiexec "$@"; }; }

wait_for_ports() {
  local deadline=$(($(date +%s) + start_seconds))
  for port in "${ports[@]}"; do
    until port_accepts "$port"; do
      [ "$(date +%s)" -lt "$deadline" ] || fail "port $port does not listen after $1"
      sleep 0.2
    done
  done
}

# Wine's net stop returns once the service took the stop control, not once
# it stopped: the ports close within the stop's wait hint.
stop_seconds=15
no_port_listens() {
  local deadline=$(($(date +%s) + stop_seconds))
  for port in "${ports[@]}"; do
    while port_accepts "$port"; do
      [ "$(date +%s)" -lt "$deadline" ] || fail "port $port still listens after $1"
      sleep 0.2
    done
  done
}

service_key='HKLM\System\CurrentControlSet\Services\ZelnorServer'
service_value() { wine reg query "$service_key" /v "$1" | tr -d '\r' | awk -v name="$1" '$1 == name { $1 = $2 = ""; sub(/^ +/, ""); print }'; }

# The program and options the service runs. Windows Installer puts the
# program's path in quotes itself, and the installer has no column to ask
# for them; Wine's msiexec leaves them out, so the path is compared without
# them here, and the quoted form is service-test.sh's, which registers the
# server with it and starts it from a folder with a space.
program='C:\Program Files\Zelnor\bin\ZelnorServer.exe'
options='--service --listen 127.0.0.1 --allow 0.0.0.0/0'
expect_image_path() {
  local stored; stored=$(service_value ImagePath)
  [ "$stored" = "\"$program\" $options" ] || [ "$stored" = "$program $options" ] ||
    fail "after $1 the service's command line is '$stored'"
}

# The versions of the installed products named Zelnor, one a line.
installed_products() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s | tr -d '\r' |
    awk '$1 == "DisplayName" && $3 == "Zelnor" { getline; if ($1 == "DisplayVersion") print $3 }' || true
}

major_minor=${version%.*}
newer=$major_minor.$((${version##*.} + 1))
bash "$(dirname "$0")/../../../packaging/windows/make-msi.sh" "$width" "$newer" "$build/msi-stage" "$work/newer.msi"

msiexec /i "$(windows_path "$msi")" /qn LISTEN=127.0.0.1 || fail "msiexec /i failed"
top=$WINEPREFIX/drive_c/Program\ Files/Zelnor
for file in README.txt bin/ZelnorServer.exe bin/ZelnorPacketTest.exe bin/simulated/KavUSB.dll bin/KavZelnor.dll lib/libKavZelnor.dll.a \
            include/KavZelnor.h lib/cmake/KavZelnor/KavZelnorConfig.cmake lib/pkgconfig/kavzelnor.pc \
            bin/KavZelnorExt.dll lib/libKavZelnorExt.dll.a include/KavZelnorExt.h bin/Zelnor.dll \
            wireshark/zelnor.lua prometheus/zelnor-rules.yml; do
  [ -f "$top/$file" ] || fail "the installer did not install $file"
done
[ ! -e "$top/bin/KavUSB.dll" ] || fail "a KavUSB.dll beside the server would hide a real one"
for entry in 'Zelnor Server' 'Zelnor Packet Test'; do
  [ -n "$(find "$WINEPREFIX/drive_c" -name "$entry.lnk")" ] || fail "no Start menu entry $entry"
done

expect_image_path "the install"
stored_image_path=$(service_value ImagePath)
[ "$(service_value Start)" = 0x2 ] || fail "the service does not start automatically"
[ "$(service_value ObjectName)" = 'NT AUTHORITY\LocalService' ] ||
  fail "the service runs as '$(service_value ObjectName)', not LocalService"
wait_for_ports "the install"
"$client" status > "$work/status.txt" || { cat "$work/status.txt"; fail "zelnor status failed"; }
[ "$(grep -cE '^(in[0-2]|out) +[0-9]+ +yes +yes ' "$work/status.txt")" -eq 4 ] ||
  { cat "$work/status.txt"; fail "zelnor status does not find four working ports"; }

wine net stop ZelnorServer > /dev/null || fail "net stop failed"
no_port_listens "net stop"
tail_events() { sed -n 's/.*trace:eventlog:ReportEventW L"\(.*\)"\r*$/\1/p' "$work/wine.log" | tail -n 2 | tr '\n' '|'; }
# The last event may follow net stop's return by a moment.
for _ in 1 2 3 4 5 6 7 8 9 10; do [ "$(tail_events)" = "stopping|stopped|" ] && break; sleep 0.2; done
[ "$(tail_events)" = "stopping|stopped|" ] || fail "the service did not stop in order"
wine net start ZelnorServer > /dev/null || fail "net start failed"
wait_for_ports "net start"

msiexec /i "$(windows_path "$work/newer.msi")" /qn || fail "installing the newer version failed"
[ "$(installed_products)" = "$newer" ] ||
  fail "after the upgrade the installed products are: $(installed_products)"
expect_image_path "the upgrade"
wait_for_ports "the upgrade"

msiexec /x "$(windows_path "$work/newer.msi")" /qn || fail "msiexec /x failed"
no_port_listens "the uninstall"
[ ! -e "$top/bin/ZelnorServer.exe" ] || fail "the uninstall left the server"
! wine net start ZelnorServer > /dev/null 2>&1 || fail "the service is still there after the uninstall"
[ -z "$(installed_products)" ] || fail "a product is still registered: $(installed_products)"
# The prefix's copy is kept only for a failure's sake.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
rm -rf "$WINEPREFIX"
echo "msi-test.sh: $(basename "$msi") installed (the service as NT AUTHORITY\\LocalService, its image path stored as" \
  "$stored_image_path), served, stopped, started, upgraded to $newer and removed"
exit 0
