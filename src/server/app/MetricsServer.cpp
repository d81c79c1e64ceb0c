#include "server/app/MetricsServer.h"

#include <civetweb.h>

#include <cstring>
#include <utility>

#include "server/app/MetricsText.h"

namespace {

constexpr const char* MetricsPath = "/metrics";
// Scrapes come seldom and one at a time; a second thread lets one wait
// without holding up another.
constexpr const char* WorkerThreads = "2";

void Reply(mg_connection* connection, int status, const char* reason, const char* type, const std::string& body) {
  mg_printf(connection, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
            status, reason, type, body.size());
  mg_write(connection, body.data(), body.size());
}

}  // namespace

TMetricsServer::TMetricsServer(const std::string& listen, TPage page) : FPage(std::move(page)) {
  mg_init_library(0);
  // No document root: nothing but the page is served.
  const char* options[] = {"listening_ports",   listen.c_str(), "num_threads", WorkerThreads,
                           "enable_keep_alive", "no",           nullptr};
  mg_callbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.log_message = &TMetricsServer::LogMessage;
  FStarting = true;
  FContext = mg_start(&callbacks, this, options);
  FStarting = false;
  if (FContext == nullptr) {
    if (FError.empty()) FError = "cannot serve metrics on " + listen;
    return;
  }
  mg_set_request_handler(FContext, MetricsPath, &TMetricsServer::HandleMetrics, this);
}

TMetricsServer::~TMetricsServer() {
  if (FContext != nullptr) mg_stop(FContext);
  mg_exit_library();
}

int TMetricsServer::HandleMetrics(mg_connection* connection, void* self) {
  return static_cast<TMetricsServer*>(self)->Serve(connection);
}

int TMetricsServer::LogMessage(const mg_connection* connection, const char* message) {
  // Start-up failures come here before mg_start returns; the reason is kept
  // for the caller, and later messages are not the server's to print.
  const mg_context* context = connection != nullptr ? mg_get_context(connection) : nullptr;
  auto* self = context != nullptr ? static_cast<TMetricsServer*>(mg_get_user_data(context)) : nullptr;
  if (self != nullptr && self->FStarting && self->FError.empty()) self->FError = message;
  return 1;
}

int TMetricsServer::Serve(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  const bool exact = request->local_uri != nullptr && std::strcmp(request->local_uri, MetricsPath) == 0;
  if (!exact) {
    Reply(connection, 404, "Not Found", "text/plain", "not found\n");
    return 404;
  }
  if (std::strcmp(request->request_method, "GET") != 0) {
    Reply(connection, 405, "Method Not Allowed", "text/plain", "GET only\n");
    return 405;
  }
  try {
    Reply(connection, 200, "OK", PrometheusContentType, FPage());
    return 200;
  } catch (...) {
    Reply(connection, 500, "Internal Server Error", "text/plain", "the page could not be made\n");
    return 500;
  }
}
