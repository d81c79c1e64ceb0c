#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelnor {

// Where the four ports listen, as resolved from the command line.
struct TListenAddress {
  // Network byte order.
  uint32_t Address = 0;
  // As log lines show it: "every local address", "127.0.0.1" or
  // "lab-pc (192.168.5.2)".
  std::string Name;
  // Why the address cannot be listened on; empty when it can.
  std::string Error;
};

// Resolves text, an IPv4 address or a host name (its first IPv4 address), and
// checks that this machine can listen there, so that a mistyped or foreign
// address stops the program at once instead of leaving every port silent.
// No text means every local address.
TListenAddress ResolveListenAddress(const std::optional<std::string>& text);

}  // namespace zelnor
