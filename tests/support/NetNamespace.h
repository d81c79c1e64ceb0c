#pragma once

#include <cstdint>
#include <string>

namespace zelnor {

// The lowest of the system's fixed TCP ports; in a namespace made by
// in-netns.sh no ephemeral port reaches it.
constexpr uint16_t LowestFixedPort = 60672;

// Whether this process runs in a network namespace of its own, made by
// tests/support/in-netns.sh (zelnor_add_gtest(... NETNS)), with its ephemeral
// ports below LowestFixedPort. Tests that bind the system's fixed ports skip
// unless it holds:
//   if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
bool InOwnNetNamespace();
std::string NetNamespaceSkipReason();

}  // namespace zelnor
