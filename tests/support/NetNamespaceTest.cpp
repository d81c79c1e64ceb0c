#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include "platform/Socket.h"

using namespace zelnor;

namespace {

// The namespace must let a test own the fixed ports and reach them over
// loopback, while connections it makes never take one of them.
TEST(NetNamespace, FixedPortsAreFreeAndReachableOverLoopback) {
  if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  TSocket listener;
  ASSERT_EQ(listener.Listen(LowestFixedPort, 5), ErrorSuccess);
  TSocket client;
  ASSERT_EQ(client.Connect(LoopbackAddress(), LowestFixedPort), ErrorSuccess);
  EXPECT_LT(client.LocalPort(), LowestFixedPort);
  TSocket accepted;
  EXPECT_TRUE(listener.Accept(accepted));
}

}  // namespace
