/*
 * Checks "ADDRESS:PORT" for the metrics page in order: it splits at the last colon, requires a
 * port from 1 to 65535 that no device port uses, then resolves the address through
 * ResolveListenAddress, which also checks that this machine can listen there. The first failed
 * check fills Error and returns; otherwise Listen and Name both end in ":port".
 */
#include "server/app/MetricsAddress.h"

#include <charconv>
#include <cstdint>

#include "platform/HostAddress.h"
#include "server/app/ListenAddress.h"
#include "server/app/ServUnit.h"

namespace zelnor {

namespace {

// The port of "…:PORT", or 0 when it is not a number from 1 to 65535.
uint16_t PortOf(const std::string& text) {
  unsigned port = 0;
  const char* end = text.data() + text.size();
  // An empty, signed, partly numeric or too large text fails here or at stop != end, so "80x"
  // gives 0.
  auto [stop, error] = std::from_chars(text.data(), end, port);
  if (error != std::errc() || stop != end || port == 0 || port > UINT16_MAX) return 0;
  return static_cast<uint16_t>(port);
}

bool IsDevicePort(uint16_t port) {
  for (const TPortLayout& layout : PortLayout)
    if (layout.TcpPort() == port) return true;
  return false;
}

// "60688, 60689, 60690 and 60672".
std::string DevicePortsText() {
  std::string text;
  for (size_t index = 0; index < PortLayout.size(); ++index) {
    // With four ports, the second and third get ", " and the last " and ".
    if (index > 0) text += index + 1 == PortLayout.size() ? " and " : ", ";
    text += std::to_string(PortLayout[index].TcpPort());
  }
  return text;
}

}  // namespace

TMetricsAddress ResolveMetricsAddress(const std::string& text) {
  TMetricsAddress resolved;
  const size_t colon = text.rfind(':');
  // Colon 0 means ":9464", with no address before it.
  if (colon == std::string::npos || colon == 0) {
    resolved.Error = "metrics address '" + text + "' is not ADDRESS:PORT";
    return resolved;
  }
  const uint16_t port = PortOf(text.substr(colon + 1));
  if (port == 0) {
    resolved.Error = "metrics address '" + text + "' needs a port from 1 to 65535";
    return resolved;
  }
  // The page would take the device's port, whose port server then never
  // listens.
  if (IsDevicePort(port)) {
    resolved.Error = "metrics address '" + text + "': the device ports (" + DevicePortsText() + ") are not free for it";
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

}  // namespace zelnor
