#pragma once

#include <string>

namespace zelnor {

// Tells the service manager that started the program as a notify service
// (NOTIFY_SOCKET set) how it stands; does nothing otherwise.

// Every port listens: the service is up. status is shown by the manager.
void NotifyServiceReady(const std::string& status);
// The server has begun to shut down.
void NotifyServiceStopping();

}  // namespace zelnor
