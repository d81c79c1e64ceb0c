// What only Windows has: the socket library that must be started before any
// socket works. The handle's behaviour is tested in ../SocketTest.cpp.
#include "platform/Socket.h"
#include "platform/SocketLibrary.h"

#include <gtest/gtest.h>

using namespace zelnor;

namespace {

TEST(SocketLibraryWin32, SocketsWorkOnlyWhileTheLibraryIsStarted) {
  TSocket before;
  EXPECT_EQ(before.Connect(LoopbackAddress(), 1), ErrorNoNetwork);
  {
    TSocketLibrary outer(2, 0);
    ASSERT_TRUE(outer.Started());
    {
      TSocketLibrary inner(2, 0);
      EXPECT_TRUE(inner.Started());
    }
    TSocket during;
    EXPECT_EQ(during.Listen(0, 1), ErrorSuccess) << "stopping a nested start must leave the outer one";
  }
  TSocket after;
  EXPECT_EQ(after.Connect(LoopbackAddress(), 1), ErrorNoNetwork);
}

}  // namespace
