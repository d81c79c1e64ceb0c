#include "server/app/ServiceNotify.h"

#include <systemd/sd-daemon.h>

namespace zelnor {

void NotifyServiceReady(const std::string& status) {
  // A manager that cannot be told is no reason to stop serving.
  sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
}

void NotifyServiceStopping() {
  sd_notify(0, "STOPPING=1");
}

}  // namespace zelnor
