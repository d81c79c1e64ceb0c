#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "server/transport/ConnectionRules.h"

struct mg_context;
struct mg_connection;

namespace zelnor {

// Serves one page over HTTP on its own threads: GET /metrics answers with
// what the page function gives, in the Prometheus text format; anything
// else is not found. The page function runs on the server's threads, so it
// reads only what any thread may read. Stopping waits for a request in
// progress, so whatever the page reads outlives this object.
class TMetricsServer {
public:
  using TPage = std::function<std::string()>;

  // Starts listening on listen ("dotted-address:port"); Started() tells
  // whether that worked, and Error() why not. A connection from outside the
  // allowed networks (none: every address may connect) is closed as it is
  // accepted, before its request is read.
  TMetricsServer(const std::string& listen, TPage page, const std::vector<TIPv4Network>& allowed = {});
  ~TMetricsServer();
  TMetricsServer(const TMetricsServer&) = delete;
  TMetricsServer& operator=(const TMetricsServer&) = delete;

  bool Started() const { return FContext != nullptr; }
  const std::string& Error() const { return FError; }

private:
  // Stops the HTTP server without waiting out its listening thread's poll.
  void Stop();
  static int HandleMetrics(mg_connection* connection, void* self);
  static int LogMessage(const mg_connection* connection, const char* message);
  int Serve(mg_connection* connection);

  const TPage FPage;
  const std::string FListen;
  // True while mg_start runs: its failures are reported through LogMessage.
  std::atomic<bool> FStarting{false};
  std::string FError;  // written only while starting
  mg_context* FContext = nullptr;
};

}  // namespace zelnor
