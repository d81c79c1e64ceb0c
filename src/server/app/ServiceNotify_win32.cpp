#include "server/app/ServiceNotify.h"

#include "server/app/WindowsService.h"

namespace zelnor {

// Run by the service control manager (--service), the server tells it; run
// from a console, nothing waits to hear how it stands.

void NotifyServiceReady(const std::string&) {
  ReportServiceRunning();
}

void NotifyServiceStopping() {
  ReportServiceStopPending();
}

}  // namespace zelnor
