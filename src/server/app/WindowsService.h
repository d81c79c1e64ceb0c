#pragma once

#include <cstdint>
#include <functional>

namespace zelnor {

// The server as a Windows service: the service control manager starts the
// program with --service, and the server runs in the service's own thread
// while the program's main thread answers the manager's controls. Stop,
// shutdown and pre-shutdown end the server as Ctrl-C does.

// How long the manager is told to wait for the next word while the server
// starts (until every port listens) and while it stops.
constexpr uint32_t ServiceStartWaitHintMs = 30000;
constexpr uint32_t ServiceStopWaitHintMs = 15000;

// Runs serve as the service's body and returns its status once the service
// has stopped, or, when the program was not started by the service control
// manager, returns a usage error at once, having logged why.
int RunAsWindowsService(const std::function<int()>& serve);

// What the server tells the manager: every port listens, so the service
// runs and takes stop controls; the server has begun to stop. Do nothing
// outside a service.
void ReportServiceRunning();
void ReportServiceStopPending();

}  // namespace zelnor
