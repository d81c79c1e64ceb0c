#include "server/app/ServiceNotify.h"

// The Windows server is a console program: no service manager waits to hear
// how it stands.

void NotifyServiceReady(const std::string&) {}

void NotifyServiceStopping() {}
