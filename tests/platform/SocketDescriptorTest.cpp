/*
 * Checks that TSocket gives back every descriptor. Three live sockets (listener, client and the
 * accepted end) hold three more than before, failed Listen and Connect keep none, and leaving the
 * scope closes them all.
 */
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

TEST(SocketDescriptors, EveryDescriptorIsGivenBack) {
  int before = CountOpenDescriptors();
  {
    TSocket listener;
    ASSERT_EQ(listener.Listen(0, 5), ErrorSuccess);
    TSocket client;
    ASSERT_EQ(client.Connect(LoopbackAddress(), listener.LocalPort()), ErrorSuccess);
    TSocket server;
    ASSERT_TRUE(listener.Accept(server));
    TSocket failed;
    // Listening on the port the listener already holds fails.
    EXPECT_NE(failed.Listen(listener.LocalPort(), 5), ErrorSuccess);
    TSocket refused;
    EXPECT_NE(refused.Connect(LoopbackAddress(), 0), ErrorSuccess);
    EXPECT_EQ(CountOpenDescriptors(), before + 3);
  }
  EXPECT_EQ(CountOpenDescriptors(), before);
}

}  // namespace
