#pragma once

#include <string>

namespace zelnor {

// Who other than the system's administrators and the running program's own
// user may change file, which is about to be trusted as code: empty when no
// one else may, otherwise a phrase for a log line ("writable by its group
// (mode 0664)"). A file that cannot be examined is reported too. On Linux
// root and the program's own user are trusted, and the file's owner, group
// and mode say who else may write it; on Windows the system, the
// Administrators, TrustedInstaller and the program's own account, and the
// file's owner and access list say who else may.
std::string ForeignWriters(const std::string& file);

}  // namespace zelnor
