#!/usr/bin/env bash
# Adds to an installer made by wixl from Zelnor.wxs the tables wixl has no
# element for, with msitools' SQL, where Windows Installer itself applies
# them (no program of ours runs as the system during the installation):
#   MsiServiceConfig                the service's SID restricted, so that it
#                                   writes only where it is let, its
#                                   privileges cut to the one it uses, and
#                                   the failure flag: an exit with a status
#                                   other than 0 counts as a failure
#   MsiServiceConfigFailureActions  restart 5 s after each failure; the count
#                                   starts again after a day without one
#   MsiLockPermissionsEx            the install folder, wherever INSTALLDIR
#                                   puts it, changed only by the system and
#                                   the administrators, read by the rest:
#                                   nothing the service loads can be swapped
# MsiConfigureServices applies the first two between installing the
# service and starting it; CreateFolders the third, before any file is
# installed, so that every file inherits it.
# Usage: msi-tables.sh <installer.msi>
set -euo pipefail
msi=$1

# Event: at installation (1) and reinstallation, a repair (4).
install_events=5
# ConfigType: SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, _SERVICE_SID_INFO,
# _REQUIRED_PRIVILEGES_INFO.
failure_flag=4 sid_info=5 required_privileges=6
# SERVICE_SID_TYPE_RESTRICTED.
restricted_sid=3
# SC_ACTION_RESTART, three times, each after 5000 ms; reset after 86400 s.
restart=1 restart_delay_ms=5000 reset_seconds=86400
# Protected (nothing inherited from the parent folder), inherited by every
# folder and file below: full control for the system (SY) and the
# administrators (BA); read and execute (0x1200a9) for the users (BU),
# among them the service's LocalService account.
install_folder_sddl='D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'

# A row of MsiServiceConfig for the service: its key, ConfigType, argument.
service_config() {
  echo "INSERT INTO \`MsiServiceConfig\` (\`MsiServiceConfig\`, \`Name\`, \`Event\`, \`ConfigType\`, \`Argument\`,
          \`Component_\`) VALUES ('$1', 'ZelnorServer', $install_events, $2, '$3', 'Server')"
}

queries=(
  "CREATE TABLE \`MsiServiceConfig\` (\`MsiServiceConfig\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL,
     \`Event\` INT NOT NULL, \`ConfigType\` LONG NOT NULL, \`Argument\` CHAR(0), \`Component_\` CHAR(72) NOT NULL
     PRIMARY KEY \`MsiServiceConfig\`)"
  "$(service_config ServerSidType $sid_info "$restricted_sid")"
  "$(service_config ServerPrivileges $required_privileges SeChangeNotifyPrivilege)"
  "$(service_config ServerFailureFlag $failure_flag 1)"
  "CREATE TABLE \`MsiServiceConfigFailureActions\` (\`MsiServiceConfigFailureActions\` CHAR(72) NOT NULL,
     \`Name\` CHAR(255) NOT NULL, \`Event\` INT NOT NULL, \`ResetPeriod\` LONG, \`RebootMessage\` CHAR(0),
     \`Command\` CHAR(0), \`Actions\` CHAR(0), \`DelayActions\` CHAR(0), \`Component_\` CHAR(72) NOT NULL
     PRIMARY KEY \`MsiServiceConfigFailureActions\`)"
  "INSERT INTO \`MsiServiceConfigFailureActions\` (\`MsiServiceConfigFailureActions\`, \`Name\`, \`Event\`,
     \`ResetPeriod\`, \`Actions\`, \`DelayActions\`, \`Component_\`)
     VALUES ('ServerRestart', 'ZelnorServer', $install_events, $reset_seconds, '$restart[~]$restart[~]$restart',
             '$restart_delay_ms[~]$restart_delay_ms[~]$restart_delay_ms', 'Server')"
  "CREATE TABLE \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\` CHAR(72) NOT NULL, \`LockObject\` CHAR(72) NOT NULL,
     \`Table\` CHAR(32) NOT NULL, \`SDDLText\` CHAR(0) NOT NULL, \`Condition\` CHAR(255)
     PRIMARY KEY \`MsiLockPermissionsEx\`)"
  "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDLText\`)
     VALUES ('InstallFolderLock', 'INSTALLDIR', 'CreateFolder', '$install_folder_sddl')"
  # Between InstallServices (5800) and StartServices (5900), as Windows
  # Installer's own sequence has it; from Windows Vista on.
  "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`)
     VALUES ('MsiConfigureServices', 'VersionNT >= 600', 5850)"
)
for query in "${queries[@]}"; do
  msibuild "$msi" -q "$query"
done
