#include "server/app/MetricsServer.h"

namespace zelnor {

// The Windows server has no HTTP library to serve the page with, so asking
// for it ends the program with a reason instead of passing silently.
TMetricsServer::TMetricsServer(const std::string&, TPage page, const std::vector<TIPv4Network>&)
    : FPage(std::move(page)), FError("the metrics page is not served by this build (it has no HTTP library)") {}

TMetricsServer::~TMetricsServer() = default;

}  // namespace zelnor
