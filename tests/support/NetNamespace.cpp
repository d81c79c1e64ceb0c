/*
 * A test is treated as in its own namespace only if ZELNOR_NETNS is exactly "1" and the kernel's
 * highest ephemeral port lies below LowestFixedPort.
 */
#include "support/NetNamespace.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zelnor {

namespace {

uint32_t HighestEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  uint32_t lowest = 0;
  uint32_t highest = UINT32_MAX;
  range >> lowest >> highest;
  // A missing or unreadable range gives UINT32_MAX, which always fails the comparison.
  return range ? highest : UINT32_MAX;
}

}  // namespace

bool InOwnNetNamespace() {
  const char* marker = std::getenv("ZELNOR_NETNS");
  return marker != nullptr && std::strcmp(marker, "1") == 0 && HighestEphemeralPort() < LowestFixedPort;
}

std::string NetNamespaceSkipReason() {
  return "needs a network namespace of its own: run through tests/support/in-netns.sh "
         "(zelnor_add_gtest NETNS), which needs root or unprivileged user namespaces";
}

}  // namespace zelnor
