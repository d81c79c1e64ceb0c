#include "server/app/ListenAddress.h"

#include <cstring>

#include "platform/HostAddress.h"
#include "platform/Socket.h"

namespace zelnor {

namespace {

// Binding a port of the system's choice fails only for an address that is
// not this machine's; the fixed ports may still be taken, which the port
// servers report and retry on their own.
bool CanListenOn(uint32_t addressNetworkOrder) {
  TSocket probe;
  return probe.Listen(addressNetworkOrder, 0, 1) == ErrorSuccess;
}

// 224.0.0.0 to 239.255.255.255: the system binds them, but no connection
// ever arrives there.
bool IsMulticast(uint32_t addressNetworkOrder) {
  uint8_t bytes[4];
  std::memcpy(bytes, &addressNetworkOrder, sizeof bytes);
  return bytes[0] >= 224 && bytes[0] <= 239;
}

}  // namespace

TListenAddress ResolveListenAddress(const std::optional<std::string>& text) {
  TListenAddress resolved;
  if (!text) {
    resolved.Address = AnyAddress();
    resolved.Name = "every local address";
    return resolved;
  }
  resolved.Address = LookUpIPv4Address(*text);
  if (resolved.Address == NoIPv4Address) {
    resolved.Error = "cannot listen on '" + *text + "': not an IPv4 address, nor a host name with one";
    return resolved;
  }
  std::string dotted = IPv4Text(resolved.Address);
  resolved.Name = dotted == *text ? dotted : *text + " (" + dotted + ")";
  if (IsMulticast(resolved.Address))
    resolved.Error = "cannot listen on " + resolved.Name + ": a multicast address";
  else if (!CanListenOn(resolved.Address))
    resolved.Error = "cannot listen on " + resolved.Name + ": not an address of this machine";
  return resolved;
}

}  // namespace zelnor
