#include "server/app/MetricsAddress.h"

#include <charconv>
#include <cstdint>

#include "platform/HostAddress.h"
#include "server/app/ListenAddress.h"

namespace {

// The port of "…:PORT", or 0 when it is not a number from 1 to 65535.
uint16_t PortOf(const std::string& text) {
  unsigned port = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, port);
  if (error != std::errc() || stop != end || port == 0 || port > UINT16_MAX) return 0;
  return static_cast<uint16_t>(port);
}

}  // namespace

TMetricsAddress ResolveMetricsAddress(const std::string& text) {
  TMetricsAddress resolved;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    resolved.Error = "metrics address '" + text + "' is not ADDRESS:PORT";
    return resolved;
  }
  const uint16_t port = PortOf(text.substr(colon + 1));
  if (port == 0) {
    resolved.Error = "metrics address '" + text + "' needs a port from 1 to 65535";
    return resolved;
  }
  TListenAddress address = ResolveListenAddress(text.substr(0, colon));
  if (!address.Error.empty()) {
    resolved.Error = "metrics: " + address.Error;
    return resolved;
  }
  const std::string suffix = ":" + std::to_string(port);
  resolved.Listen = IPv4Text(address.Address) + suffix;
  resolved.Name = address.Name + suffix;
  return resolved;
}
