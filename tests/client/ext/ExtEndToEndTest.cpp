// The extension library against the real server program on simulated
// devices, each test in a network namespace of its own so that the fixed
// ports are free. Only the public headers and the libraries are used here.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KavZelnor.h"
#include "KavZelnorExt.h"
#include "HeadlessServer.h"
#include "ServerProcess.h"
#include "support/NetNamespace.h"

using namespace zelnor;

namespace {

// Time-out handed to every call that is expected to succeed, long enough that a slow or loaded
// machine does not fail it; Short is used only where the call is expected to be refused.
constexpr uint32_t Generous = 30000;
constexpr uint32_t Short = 300;

// Finds a counter's position by comparing the key with each entry of the library's counter table
// in turn; an unknown key records a test failure but returns 0, so the test goes on reading
// counter 0.
uint32_t CounterIndex(const std::string& key) {
  for (uint32_t index = 0; index < ZLX_CounterCount(); ++index)
    if (key == ZLX_CounterKey(index)) return index;
  ADD_FAILURE() << "no counter " << key;
  return 0;
}

// Each test starts its own server in StartServer and keeps it in Server, so a test can signal it
// and wait for it to exit.
class ExtEndToEnd : public testing::Test {
protected:
  void SetUp() override {
    // The server binds fixed TCP ports, so a test only runs where its own network namespace keeps
    // those ports free; anywhere else it is skipped.
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  }

  // Starts the server with the given device string, or with none when nullopt is passed, and waits
  // up to Generous for it.
  void StartServer(std::optional<std::string> devices) { StartHeadlessServer(Server, devices, Generous); }

  // Turns a port name into its TCP port through ZLX_ParsePort and ZLX_TcpPort, then opens an asker
  // on the loopback address; a bad name or a failed open is recorded as a failure without stopping
  // the test, and the asker is returned either way.
  ZLX_ASKER Open(const char* name) {
    int32_t isInput = 0;
    uint16_t index = 0;
    EXPECT_EQ(ZLX_ParsePort(name, &isInput, &index), 1) << name;
    int32_t result = -1;
    ZLX_ASKER asker = ZLX_Open("127.0.0.1", ZLX_TcpPort(isInput, index), Generous, &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(asker, nullptr);
    return asker;
  }

  std::unique_ptr<TServerProcess> Server;
};

TEST_F(ExtEndToEnd, AsksEveryPortWhetherItWorksWithoutTakingAPacket) {
  // in1 has no device: only in0 and the output are tagged.
  StartServer("00A5ED10;00A5ED00");
  // Walks the server's whole port table by position, names each port and asks it on a connection
  // of its own.
  for (uint32_t position = 0; position < ZLX_ServerPortCount(); ++position) {
    int32_t isInput = 0;
    uint16_t index = 0;
    ASSERT_EQ(ZLX_ServerPort(position, &isInput, &index), 0);
    const std::string name = ZLX_PortName(isInput, index);
    ZLX_ASKER asker = Open(name.c_str());
    int32_t working = -1;
    uint32_t status = 99;
    ASSERT_EQ(ZLX_AskWorking(asker, Generous, &working, &status), 0) << name;
    // Only the ports backed by a device in the string given to StartServer report working; every
    // other port gets the status text for a missing tag.
    const bool tagged = name == "in0" || name == "out";
    EXPECT_EQ(working, tagged ? 1 : 0) << name;
    EXPECT_EQ(std::string(ZLX_DeviceStatusText(status)),
              tagged ? "working" : "no device carries the port's tag")
        << name;
    EXPECT_EQ(ZLX_Close(asker), 0);
  }
}

TEST_F(ExtEndToEnd, CountersTellTheConnectionsRequestsAndPacketsTaken) {
  StartServer(std::nullopt);
  // A reader through the plain client library, which makes the server take packets so that the
  // packet counter rises above zero.
  OVX_HANDLE reader = OVX_Connect("127.0.0.1", 1, 0);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(OVX_SetFreq(reader, 100000), 0);
  ASSERT_EQ(OVX_Go(reader), 0);
  // Asked until a packet came: an empty queue answers with none.
  std::string data(4096, '\0');
  int32_t length = 0;
  // Up to 3000 polls 10 ms apart, about 30 seconds; length is reset to the buffer size before each
  // poll because OVX_GetData writes back the number of bytes it filled.
  for (int polls = 0; polls < 3000 && length == 0; ++polls) {
    length = static_cast<int32_t>(data.size());
    ASSERT_EQ(OVX_GetData(reader, &length, data.data()), 0);
    if (length == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(length, 0);

  // A port can also be named by its TCP number; ZLX_ParsePort accepts it as a name.
  ZLX_ASKER asker = Open("60688");
  ZLX_COUNTS counts{};
  // The caller states the size of the struct it passes; ServiceBrowseTest shows a struct one byte
  // short refused with OVX_ERROR_BAD_LENGTH.
  counts.size = sizeof counts;
  ASSERT_EQ(ZLX_ReadCounts(asker, Generous, &counts), 0);
  EXPECT_EQ(counts.counterCount, ZLX_CounterCount());
  EXPECT_EQ(counts.working, 1);
  EXPECT_EQ(counts.clockReported, 1);
  // The clock the reader set with OVX_SetFreq, reported back through the counters.
  EXPECT_EQ(counts.clockHz, 100000);
  EXPECT_GE(counts.values[CounterIndex("packets")], 1u);
  // The reader's connection and the asker's, at least.
  const uint64_t accepted = counts.values[CounterIndex("connections_accepted")];
  // Kept so that the second read can show that no new connection was made.
  EXPECT_GE(accepted, 2u);
  // The reader's requests, and this one.
  EXPECT_GE(counts.values[CounterIndex("requests")], 4u);
  // Asking twice on one connection: the second answer counts the first.
  const uint64_t requests = counts.values[CounterIndex("requests")];
  // The same asker a second time: connections_accepted must stay the same while requests grows.
  ASSERT_EQ(ZLX_ReadCounts(asker, Generous, &counts), 0);
  EXPECT_EQ(counts.values[CounterIndex("connections_accepted")], accepted);
  EXPECT_GT(counts.values[CounterIndex("requests")], requests);
  EXPECT_EQ(ZLX_Close(asker), 0);
  EXPECT_EQ(OVX_Close(reader), 0);
}

TEST_F(ExtEndToEnd, TellsWhyThereIsNoAnswer) {
  // Nothing listens yet.
  int32_t result = 0;
  // Before any server starts, the connect fails; a null host is refused with a different code.
  EXPECT_EQ(ZLX_Open("127.0.0.1", ZLX_TcpPort(1, 0), Generous, &result), nullptr);
  EXPECT_EQ(result, OVX_ERROR_NO_NET_OR_BAD_PATH);
  EXPECT_EQ(ZLX_Open(nullptr, ZLX_TcpPort(1, 0), Generous, &result), nullptr);
  EXPECT_EQ(result, OVX_ERROR_NOACCESS);

  StartServer(std::nullopt);
  ZLX_ASKER asker = Open("out");
  int32_t working = 0;
  uint32_t status = 0;
  // Null out-pointers are refused with OVX_ERROR_NOACCESS, and the asker stays open so it can be
  // closed afterwards.
  EXPECT_EQ(ZLX_AskWorking(asker, Short, nullptr, &status), OVX_ERROR_NOACCESS);
  EXPECT_EQ(ZLX_ReadCounts(asker, Short, nullptr), OVX_ERROR_NOACCESS);
  EXPECT_EQ(ZLX_Close(asker), 0);
  // A closed asker is refused, not used.
  EXPECT_EQ(ZLX_AskWorking(asker, Short, &working, &status), OVX_ERROR_BAD_UNIT);
  // Closing twice is an error too, not a second success.
  EXPECT_EQ(ZLX_Close(asker), OVX_ERROR_BAD_UNIT);

  // The server gone: the connection ends before an answer comes.
  asker = Open("in0");
  // The server is stopped and waited for, so that its end of the connection is closed before the
  // question is sent.
  ASSERT_TRUE(Server->Signal(SIGTERM));
  ASSERT_TRUE(Server->WaitForExit(Generous));
  EXPECT_EQ(ZLX_AskWorking(asker, Generous, &working, &status), OVX_ERROR_NOT_CONNECTED);
  EXPECT_EQ(ZLX_Close(asker), 0);
}

// Needs no server: the port table, result texts and counter table come from the library alone.
TEST(ExtFacts, PortTableResultTextsAndCounterTable) {
  int32_t isInput = -1;
  uint16_t index = 99;
  EXPECT_EQ(ZLX_ParsePort("in3", &isInput, &index), 0);
  EXPECT_EQ(ZLX_ParsePort("60691", &isInput, &index), 0);
  EXPECT_EQ(ZLX_ParsePort(nullptr, &isInput, &index), 0);
  // Each of the three failed parses left isInput untouched.
  EXPECT_EQ(isInput, -1);
  // "out0" is accepted as the output port, index 0.
  EXPECT_EQ(ZLX_ParsePort("out0", &isInput, &index), 1);
  EXPECT_EQ(isInput, 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(std::string(ZLX_PortName(0, 0)), "out");
  EXPECT_EQ(std::string(ZLX_PortName(1, 15)), "in15");
  EXPECT_EQ(ZLX_TcpPort(1, 2), 60690);
  EXPECT_EQ(ZLX_ServerPort(ZLX_ServerPortCount(), &isInput, &index), OVX_ERROR_INVALID_INDEX);

  // Cut to the buffer, the whole length returned.
  char text[8];
  // As with snprintf, the text is cut to fit the buffer and terminated, and the full length is
  // returned; with 8 bytes, the buffer holds the first 7 characters of "no whole reply", whose 14
  // characters exceed 8.
  const int32_t length = ZLX_ResultText(OVX_ERROR_TIMEOUT, text, sizeof text);
  EXPECT_GT(length, static_cast<int32_t>(sizeof text));
  EXPECT_EQ(std::string(text), std::string("no whole reply").substr(0, sizeof text - 1));
  // An unknown code gets a generic text; a null buffer of size 0 only measures it, 14 characters
  // here.
  EXPECT_EQ(ZLX_ResultText(77, nullptr, 0), static_cast<int32_t>(std::string("result code 77").size()));
  EXPECT_STREQ(ZLX_ResultName(OVX_ERROR_NOT_CONNECTED), "OVX_ERROR_NOT_CONNECTED");
  EXPECT_EQ(ZLX_ResultName(0), nullptr);
  uint32_t codes = 0;
  while (ZLX_ResultCode(codes) != 0) ++codes;
  EXPECT_EQ(codes, 14u);

  EXPECT_LE(ZLX_CounterCount(), static_cast<uint32_t>(ZLX_MAX_COUNTERS));
  // Past the last counter the key is null, which is what ends the scan in CounterIndex.
  EXPECT_EQ(ZLX_CounterKey(ZLX_CounterCount()), nullptr);
  // too_long_drops is summed into packets_dropped; packets belongs to no sum.
  EXPECT_STREQ(ZLX_CounterSumKey(CounterIndex("too_long_drops")), "packets_dropped");
  EXPECT_STREQ(ZLX_CounterSumKey(CounterIndex("packets")), "");
  EXPECT_EQ(ZLX_MaxStreamClockHz(), 40000000);
}

}  // namespace
