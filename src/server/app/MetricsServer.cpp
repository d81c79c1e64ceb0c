#include "server/app/MetricsServer.h"

#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/HostAddress.h"
#include "platform/Socket.h"
#include "server/app/MetricsText.h"

namespace zelnor {

namespace {

constexpr const char* MetricsPath = "/metrics";
// Scrapes come seldom and one at a time, but a peer may hold connections
// open without ever finishing a request: each holds a worker for at most
// MetricsRequestTimeoutMs, and with this many workers a scrape still finds
// one free behind a few such peers.
constexpr int MetricsWorkerThreads = 16;
// Longest a connection may take to deliver its request; far more than a
// scraper on any network needs for a request of a few hundred bytes.
constexpr int MetricsRequestTimeoutMs = 2000;
// Connections accepted and waiting for a worker, and connections the
// system holds for the listening thread: idle connections beyond these wait
// in their own handshake instead of in front of a scrape.
constexpr int MetricsConnectionQueue = 8;
constexpr int MetricsListenBacklog = 8;
// How often a stop knocks at the listening socket until the listening
// thread has seen it.
constexpr auto StopKnockInterval = std::chrono::milliseconds(5);

// civetweb dates each reply's headers through gmtime(), whose result is one
// buffer for the whole process: two workers replying at once would write it
// together. The headers are a few hundred bytes into a fresh connection's
// send buffer, so holding the lock while they go out costs nothing.
std::mutex HeaderLock;

// A whole reply; civetweb writes the status line and the headers of its
// own (date, connection) around these.
void Reply(mg_connection* connection, int status, const char* type, const std::string& body) {
  const std::string length = std::to_string(body.size());
  {
    std::lock_guard guard(HeaderLock);
    mg_response_header_start(connection, status);
    mg_response_header_add(connection, "Content-Type", type, -1);
    mg_response_header_add(connection, "Content-Length", length.c_str(), -1);
    mg_response_header_send(connection);
  }
  mg_write(connection, body.data(), body.size());
}

// civetweb's access control list: everyone refused, then each allowed
// network let in; empty (everyone may connect) without networks.
std::string AccessControlList(const std::vector<TIPv4Network>& allowed) {
  if (allowed.empty()) return {};
  std::string list = "-0.0.0.0/0";
  for (const TIPv4Network& network : allowed) list += ",+" + IPv4NetworkText(network);
  return list;
}

// Opens a connection to listen ("dotted-address:port"; every address is
// reached on the loopback one) without waiting for it, and closes it.
void Knock(const std::string& listen) {
  const size_t colon = listen.rfind(':');
  uint32_t address = ParseIPv4Text(listen.substr(0, colon));
  if (address == AnyAddress()) address = LoopbackAddress();
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = address;
  target.sin_port = htons(static_cast<uint16_t>(std::stoul(listen.substr(colon + 1))));
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return;
  connect(probe, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  close(probe);
}

}  // namespace

TMetricsServer::TMetricsServer(const std::string& listen, TPage page, const std::vector<TIPv4Network>& allowed)
    : FPage(std::move(page)), FListen(listen) {
  mg_init_library(0);
  const std::string workers = std::to_string(MetricsWorkerThreads);
  const std::string requestTimeout = std::to_string(MetricsRequestTimeoutMs);
  const std::string connectionQueue = std::to_string(MetricsConnectionQueue);
  const std::string listenBacklog = std::to_string(MetricsListenBacklog);
  const std::string accessControl = AccessControlList(allowed);
  // No document root: nothing but the page is served. civetweb sets
  // SO_KEEPALIVE on what it accepts but gives no handle to set the times;
  // none is needed, since no connection outlives its request time-out.
  const char* options[] = {"listening_ports",    listen.c_str(),          "num_threads",      workers.c_str(),
                           "request_timeout_ms", requestTimeout.c_str(),  "connection_queue", connectionQueue.c_str(),
                           "listen_backlog",     listenBacklog.c_str(),   "enable_keep_alive", "no",
                           accessControl.empty() ? nullptr : "access_control_list", accessControl.c_str(),
                           nullptr};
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
  if (FContext != nullptr) Stop();
  mg_exit_library();
}

void TMetricsServer::Stop() {
  // The listening thread looks at the stop request only between waits of
  // two seconds on its socket; a connection ends the wait at once. Knocks
  // go on until it has seen the request, since one that comes before it is
  // made only starts another wait.
  std::atomic<bool> stopped{false};
  std::thread knocker([this, &stopped] {
    while (!stopped.load()) {
      Knock(FListen);
      std::this_thread::sleep_for(StopKnockInterval);
    }
  });
  mg_stop(FContext);
  stopped.store(true);
  knocker.join();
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
    Reply(connection, 404, "text/plain", "not found\n");
    return 404;
  }
  if (std::strcmp(request->request_method, "GET") != 0) {
    Reply(connection, 405, "text/plain", "GET only\n");
    return 405;
  }
  try {
    Reply(connection, 200, PrometheusContentType, FPage());
    return 200;
  } catch (...) {
    Reply(connection, 500, "text/plain", "the page could not be made\n");
    return 500;
  }
}

}  // namespace zelnor
