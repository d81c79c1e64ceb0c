// KavZelnorExt.dll under Wine: the facts it hands out, the browse's
// argument checks, and one port of the Linux server asked whether it works
// and for its counters.
#include <gtest/gtest.h>

#include <string>

#include "KavZelnor.h"
#include "KavZelnorExt.h"

namespace {

constexpr uint32_t Generous = 30000;

TEST(ExtWin32, HandsOutThePortTableAndResultTexts) {
  int32_t isInput = 0;
  uint16_t index = 0;
  ASSERT_EQ(ZLX_ParsePort("in2", &isInput, &index), 1);
  EXPECT_EQ(ZLX_TcpPort(isInput, index), 60690);
  EXPECT_EQ(ZLX_ParsePort("in3", &isInput, &index), 0);
  EXPECT_STREQ(ZLX_PortName(0, 0), "out");
  char text[64];
  ZLX_ResultText(OVX_ERROR_NOT_CONNECTED, text, sizeof text);
  EXPECT_STREQ(text, "the connection to the server has ended");
  EXPECT_NE(ZLX_Version(), 0u);
  EXPECT_EQ(ZLX_ClientVersion(), ZLX_Version());
}

// Refused before anything is asked of the network.
TEST(ExtWin32, DiscoverRefusesWhatItCannotFill) {
  ZLX_SERVER server{};
  uint32_t found = 7;
  EXPECT_EQ(ZLX_Discover(1, &server, 1, nullptr), OVX_ERROR_NOACCESS);
  EXPECT_EQ(ZLX_Discover(1, nullptr, 1, &found), OVX_ERROR_NOACCESS);
  server.size = sizeof server - 1;
  EXPECT_EQ(ZLX_Discover(1, &server, 1, &found), OVX_ERROR_BAD_LENGTH);
  EXPECT_EQ(found, 7u);
}

TEST(ExtWin32, AsksAPortOfTheServer) {
  int32_t result = -1;
  ZLX_ASKER asker = ZLX_Open("127.0.0.1", ZLX_TcpPort(1, 0), Generous, &result);
  ASSERT_NE(asker, nullptr) << result;
  int32_t working = 0;
  uint32_t status = 99;
  ASSERT_EQ(ZLX_AskWorking(asker, Generous, &working, &status), 0);
  EXPECT_EQ(working, 1);
  EXPECT_EQ(status, 0u);
  ZLX_COUNTS counts{};
  counts.size = sizeof counts;
  ASSERT_EQ(ZLX_ReadCounts(asker, Generous, &counts), 0);
  EXPECT_EQ(counts.counterCount, ZLX_CounterCount());
  EXPECT_EQ(counts.working, 1);
  EXPECT_EQ(ZLX_Close(asker), 0);
}

}  // namespace
