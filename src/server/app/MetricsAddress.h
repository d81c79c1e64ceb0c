#pragma once

#include <string>

namespace zelnor {

// Where the metrics page is served, as resolved from the command line.
struct TMetricsAddress {
  // "dotted-address:port", as the HTTP server takes it.
  std::string Listen;
  // As log lines show it: "127.0.0.1:9464" or "lab-pc (192.168.5.2):9464".
  std::string Name;
  // Why the page cannot be served there; empty when it can.
  std::string Error;
};

// Resolves "ADDRESS:PORT": ADDRESS an IPv4 address or a host name of this
// machine, PORT from 1 to 65535.
TMetricsAddress ResolveMetricsAddress(const std::string& text);

}  // namespace zelnor
