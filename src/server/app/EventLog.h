#pragma once

#include <string>

namespace zelnor {

// Writes one event of the server program to standard error as one line,
// "ZelnorServer: " and the text; under a service manager standard error is
// the system log.
void LogEvent(const std::string& text);

#ifdef _WIN32
// From now on each line is one event in the Windows event log, source
// "ZelnorServer", instead of a line on standard error (which a service does
// not have); where the source cannot be opened, lines stay on standard error.
void LogToWindowsEventLog();
#endif

}  // namespace zelnor
