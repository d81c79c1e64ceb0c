#!/usr/bin/env bash
# The installer's tables, read with msitools, for what Wine cannot show or
# what must not drift: the version, the fixed UpgradeCode and the major
# upgrade, the LISTEN and ALLOW defaults, the service's registration and controls, the
# restart on failure (Wine's sc has no "failure"), the width's folder and
# 64-bit components, the event log source, the Start menu entries, and the
# files. Nothing runs, so it runs on any host.
# Usage: msi-tables-test.sh <installer.msi> <version> <win32|win64>
set -euo pipefail
msi=$(realpath "$1")
version=$2
width=$3

upgrade_code='{4F1A9648-DAB2-4849-BD1D-0AC027C72C9C}'
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

(cd "$tables" && msidump -t "$msi" > /dev/null)
# The rows of a table, tab-separated, without its three header lines.
rows() { tail -n +4 "$tables/$1.idt" | tr -d '\r'; }
has_row() { rows "$1" | grep -qxF "$2" || fail "$1 lacks the row: $(printf '%s' "$2" | tr '\t' '|')"; }
property() { rows Property | awk -F'\t' -v name="$1" '$1 == name { print $2 }'; }

[ "$(property ProductVersion)" = "$version" ] || fail "ProductVersion $(property ProductVersion), not $version"
[ "$(property UpgradeCode | tr a-f A-F)" = "$upgrade_code" ] || fail "UpgradeCode $(property UpgradeCode)"
[ "$(property LISTEN)" = 127.0.0.1 ] || fail "LISTEN defaults to '$(property LISTEN)'"
[ "$(property ALLOW)" = 0.0.0.0/0 ] || fail "ALLOW defaults to '$(property ALLOW)'"
[ "$(property ALLUSERS)" = 1 ] || fail "not installed for all users (InstallScope)"

case "$width" in
  win64) template='x64;1033' program_files=ProgramFiles64Folder component_bits=256 ;;
  win32) template='Intel;1033' program_files=ProgramFilesFolder component_bits=0 ;;
esac
msiinfo suminfo "$msi" | grep -qxF "Template: $template" || fail "the platform is not $template"
has_row Directory "$(printf 'INSTALLDIR\t%s\tZelnor' "$program_files")"
rows Component | awk -F'\t' -v bits="$component_bits" '$4 != bits && $4 != bits + 4 { bad = 1 } END { exit bad }' ||
  fail "a component's width is not $width's"

# Older versions are found and removed; a newer one installed refuses.
has_row Upgrade "$(printf '%s\t\t%s\t\t1\t\tWIX_UPGRADE_DETECTED' "$upgrade_code" "$version")"
has_row Upgrade "$(printf '%s\t%s\t\t\t2\t\tWIX_DOWNGRADE_DETECTED' "$upgrade_code" "$version")"
rows InstallExecuteSequence | grep -q "^RemoveExistingProducts	" || fail "no RemoveExistingProducts"
has_row LaunchCondition "$(printf 'NOT WIX_DOWNGRADE_DETECTED\tA newer version of Zelnor is already installed.')"

# Own process (16), automatic start (2), normal error control (1).
rows ServiceInstall | awk -F'\t' '$2 == "ZelnorServer" && $4 == 16 && $5 == 2 && $6 == 1 &&
  $11 == "--service --listen [LISTEN] --allow [ALLOW]" && $12 == "Server" { found = 1 } END { exit !found }' ||
  fail "the service is not registered as an automatic own-process service with its options"
# Start on install (1), stop on install and uninstall (2 + 32), remove on
# uninstall (128), waiting for each.
has_row ServiceControl "$(printf 'ServerControl\tZelnorServer\t163\t\t1\tServer')"

# The service runs as LocalService, not as the system.
rows ServiceInstall | awk -F'\t' '$2 == "ZelnorServer" && $9 == "NT AUTHORITY\\LocalService" && $10 == "" { found = 1 }
  END { exit !found }' || fail "the service does not run as NT AUTHORITY\\LocalService"
# No program of the package's runs during the installation (as the system,
# on every repair); Windows Installer's own tables configure the service.
[ ! -f "$tables/CustomAction.idt" ] || [ -z "$(rows CustomAction)" ] ||
  fail "custom actions: $(rows CustomAction | cut -f1 | tr '\n' ' ')"

# The service's configuration rows, at installation (1) and repair (4):
# ConfigType, argument.
service_config() {
  rows MsiServiceConfig | awk -F'\t' -v type="$1" '$2 == "ZelnorServer" && $3 == 5 && $4 == type &&
    $6 == "Server" { print $5 }'
}
[ "$(service_config 5)" = 3 ] || fail "the service's SID is not restricted (SID type '$(service_config 5)')"
[ "$(service_config 6)" = SeChangeNotifyPrivilege ] ||
  fail "the service's required privileges are '$(service_config 6)'"
[ "$(service_config 4)" = 1 ] || fail "an exit status other than 0 is no failure (flag '$(service_config 4)')"
# Restart (1) after 5000 ms on every failure, the count reset after a day.
rows MsiServiceConfigFailureActions | awk -F'\t' '$2 == "ZelnorServer" && $3 == 5 && $4 == 86400 &&
  $7 == "1[~]1[~]1" && $8 == "5000[~]5000[~]5000" && $9 == "Server" { found = 1 } END { exit !found }' ||
  fail "the restart on failure is not 5 s after each failure, reset after a day: $(rows MsiServiceConfigFailureActions)"
sequence() { rows InstallExecuteSequence | awk -F'\t' -v action="$1" '$1 == action { print $3 }'; }
[ "$(sequence InstallServices)" -lt "$(sequence MsiConfigureServices)" ] &&
  [ "$(sequence MsiConfigureServices)" -lt "$(sequence StartServices)" ] ||
  fail "the service is not configured between installing and starting it"

# The install folder, wherever INSTALLDIR puts it, made by the installer and
# locked before the files go in: protected from what its parent lets users
# do, nothing granted but to the system and the administrators in full and
# to the users without any right to write, delete or change permissions.
has_row CreateFolder "$(printf 'INSTALLDIR\tReadme')"
[ "$(sequence CreateFolders)" -lt "$(sequence InstallFiles)" ] || fail "the folder is made after the files"
sddl=$(rows MsiLockPermissionsEx | awk -F'\t' '$2 == "INSTALLDIR" && $3 == "CreateFolder" && $5 == "" { print $4 }')
[[ $sddl == D:P* ]] || fail "the install folder's permissions are '$sddl', not protected from its parent's"
# FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA, FILE_DELETE_CHILD,
# FILE_WRITE_ATTRIBUTES, DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_WRITE,
# GENERIC_ALL.
write_rights=$((0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 | 0x10000000))
aces=$(grep -o '([^)]*)' <<< "$sddl" | tr -d '()')
[ "$(grep -c . <<< "$aces")" -eq 3 ] || fail "the install folder has other entries than three: $sddl"
while IFS=';' read -r type flags rights _ _ trustee; do
  [ "$type" = A ] && [ "$flags" = OICI ] || fail "the install folder's entry $type;$flags;$rights;;;$trustee"
  case "$trustee" in
    SY|BA) [ "$rights" = FA ] || fail "$trustee has $rights, not full control" ;;
    BU) [[ $rights == 0x* ]] && [ $((rights & write_rights)) -eq 0 ] && [ $((rights & 0x20)) -ne 0 ] ||
          fail "the users' rights $rights write or do not execute" ;;
    *) fail "the install folder grants $trustee $rights" ;;
  esac
done <<< "$aces"

# Passed through the environment: awk would read the key's backslashes as
# escapes.
export event_source='SYSTEM\CurrentControlSet\Services\EventLog\Application\ZelnorServer'
registry_value() {
  rows Registry | awk -F'\t' -v name="$1" '$2 == 2 && $3 == ENVIRON["event_source"] && $4 == name &&
    $6 == "Server" { print $5 }'
}
[ "$(registry_value EventMessageFile)" = "[#ServerExe]" ] || fail "the event log source's message file is not the server"
[ "$(registry_value TypesSupported)" = "#7" ] || fail "the event log source's types"

# The server's window from the Start menu listens on this machine alone.
rows Shortcut | awk -F'\t' '$5 == "[#ServerExe]" && $6 == "--listen 127.0.0.1" { found = 1 } END { exit !found }' ||
  fail "the Start menu's server does not listen on 127.0.0.1 alone"
for target in ServerExe PacketTestExe; do
  rows Shortcut | awk -F'\t' -v target="[#$target]" '$2 == "MenuDir" && $5 == target { found = 1 }
    END { exit !found }' || fail "no Start menu entry for $target"
done
has_row Directory "$(printf 'MenuDir\tProgramMenuFolder\tZelnor')"

files=$(rows File | awk -F'\t' '{ n = $3; sub(/^[^|]*\|/, "", n); print n }' | LC_ALL=C sort | tr '\n' ' ')
for file in ZelnorServer.exe ZelnorPacketTest.exe KavUSB.dll KavZelnor.dll libKavZelnor.dll.a KavZelnor.h README.txt \
            KavZelnorExt.dll libKavZelnorExt.dll.a KavZelnorExt.h KavZelnorExtConfig.cmake kavzelnorext.pc \
            KavZelnorConfig.cmake kavzelnor.pc Zelnor.dll zelnor.lua zelnor-rules.yml; do
  [[ " $files" == *" $file "* ]] || fail "no $file among the files ($files)"
done
rows File | awk -F'\t' '$1 == "SimulatedKavUSBDll" && $2 == "SimulatedDevices" { found = 1 } END { exit !found }' ||
  fail "the simulated KavUSB.dll is not in its own component"
has_row Directory "$(printf 'SimulatedDir\tBinDir\tsimulated')"
# The .NET binding beside the client library it calls.
rows File | awk -F'\t' '$1 == "ZelnorDotnetDll" { found = 1 } END { exit !found }' || fail "no Zelnor.dll"
rows Component | awk -F'\t' '$1 == "DotnetBinding" && $3 == "BinDir" { found = 1 } END { exit !found }' ||
  fail "Zelnor.dll is not beside KavZelnor.dll"
has_row Directory "$(printf 'WiresharkDir\tINSTALLDIR\twireshark')"
has_row Directory "$(printf 'PrometheusDir\tINSTALLDIR\tprometheus')"

[ $failures -eq 0 ] || exit 1
echo "msi-tables-test.sh: $(basename "$msi"): $width, version $version, service as LocalService, restart on failure, locked folder, upgrade, files"
