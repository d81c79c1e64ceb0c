#pragma once

#include <string>

// Writes one event of the server program to standard error as one line,
// "ZelnorServer: " and the text; under a service manager standard error is
// the system log.
void LogEvent(const std::string& text);
