// The shared library against the real server program on simulated devices,
// each test in a network namespace of its own so that the fixed ports are
// free. Only the public header and the library are used here.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KavZelnor.h"
#include "HeadlessServer.h"
#include "ServerProcess.h"
#include "platform/Clock.h"
#include "support/NetNamespace.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 30000;
// A default simulated input packet: 176 bits.
constexpr int32_t PacketBytes = 22;
constexpr int32_t StampBytes = 8;
// Fast enough that packets come within milliseconds, slow enough that the
// queue of 400 does not overflow between polls on a loaded machine.
constexpr int32_t InputClockHz = 100000;
constexpr int Untouched = 4242;

class EndToEnd : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  }

  void StartServer(std::optional<std::string> devices) { StartHeadlessServer(Server, devices, Generous); }

  OVX_HANDLE Open(int32_t isRead, uint16_t index) {
    errno = Untouched;
    OVX_HANDLE handle = OVX_Connect("127.0.0.1", isRead, index);
    EXPECT_EQ(errno, 0);
    EXPECT_NE(handle, nullptr);
    Handles.push_back(handle);
    return handle;
  }

  void TearDown() override {
    for (OVX_HANDLE handle : Handles) EXPECT_EQ(OVX_Close(handle), 0);
  }

  std::unique_ptr<TServerProcess> Server;
  std::vector<OVX_HANDLE> Handles;
};

struct TRead {
  int32_t Code;
  std::string Time;
  std::string Data;
};

using TReadCall = int32_t (*)(OVX_HANDLE, int32_t*, void*, int32_t*, void*);

TRead ReadPackets(TReadCall call, OVX_HANDLE handle, int32_t timeCapacity, int32_t dataCapacity) {
  std::string time(static_cast<size_t>(timeCapacity), '\0');
  std::string data(static_cast<size_t>(dataCapacity), '\0');
  int32_t timeLen = timeCapacity;
  int32_t dataLen = dataCapacity;
  TRead read{call(handle, &timeLen, time.data(), &dataLen, data.data()), {}, {}};
  if (read.Code == 0) {
    read.Time = time.substr(0, static_cast<size_t>(timeLen));
    read.Data = data.substr(0, static_cast<size_t>(dataLen));
  }
  return read;
}

// Calls read until it delivers data or the deadline passes.
TRead PollUntilData(const std::function<TRead()>& read) {
  TRead last{};
  WaitUntil([&] {
    last = read();
    return last.Code != 0 || !last.Data.empty();
  }, Generous);
  return last;
}

uint32_t PacketNumber(const std::string& packet) {
  uint32_t number;
  std::memcpy(&number, packet.data(), sizeof number);
  return number;
}

bool ChecksumHolds(const std::string& packet) {
  unsigned sum = 0;
  for (char byte : packet) sum += static_cast<unsigned char>(byte);
  return sum % 256 == 0;
}

double Stamp(const std::string& stamps, size_t index) {
  double value;
  std::memcpy(&value, stamps.data() + index * StampBytes, StampBytes);
  return value;
}

// Every call on an input and an output handle of a server without devices:
// configuration is taken, data calls of the handle's direction get "NOWRK"
// with status 2 in the last-error value, the other direction is refused.
TEST_F(EndToEnd, WithoutDevicesDataCallsReportTheServersStatus) {
  StartServer("none");
  OVX_HANDLE input = Open(1, 0);
  OVX_HANDLE output = Open(0, 0);
  for (OVX_HANDLE handle : {input, output}) {
    EXPECT_EQ(OVX_SetFreq(handle, 1000), 0);
    EXPECT_EQ(OVX_SetPacketBits(handle, 176), 0);
    EXPECT_EQ(OVX_SetBlockSize(handle, 4096), 0);
    EXPECT_EQ(OVX_SetAZero(handle, 1), 0);
    EXPECT_EQ(OVX_SetMDIO1(handle, 5, 0), 0);
    EXPECT_EQ(OVX_Go(handle), 0);
    EXPECT_EQ(OVX_GoClear(handle), 0);
    EXPECT_EQ(OVX_Clear(handle), 0);
    EXPECT_EQ(OVX_SetTimeout(handle, static_cast<int32_t>(Generous)), 0);
    const bool isInput = handle == input;
    const int32_t readCode = isInput ? OVX_ERROR_BAD_NET_RESP : OVX_ERROR_BAD_TOKEN_TYPE;
    const int32_t writeCode = isInput ? OVX_ERROR_BAD_TOKEN_TYPE : OVX_ERROR_BAD_NET_RESP;
    constexpr int expectedLastError = 2;  // no device carries the port's tag
    for (TReadCall call : {OVX_GetAllPackets, OVX_GetLatestPacketAndDiscard}) {
      errno = Untouched;
      char buffer[64];
      int32_t timeLen = 8;
      int32_t dataLen = 64;
      EXPECT_EQ(call(handle, &timeLen, buffer, &dataLen, buffer), readCode);
      EXPECT_EQ(errno, isInput ? expectedLastError : Untouched);
      EXPECT_EQ(timeLen, 0);
      EXPECT_EQ(dataLen, 0);
    }
    char buffer[64] = {};
    int32_t len = 64;
    errno = Untouched;
    EXPECT_EQ(OVX_GetData(handle, &len, buffer), readCode);
    EXPECT_EQ(errno, isInput ? expectedLastError : Untouched);
    EXPECT_EQ(len, 0);
    len = 16;
    errno = Untouched;
    EXPECT_EQ(OVX_PutData(handle, &len, buffer), writeCode);
    EXPECT_EQ(errno, isInput ? Untouched : expectedLastError);
    EXPECT_EQ(len, 0);
  }
}

TEST_F(EndToEnd, InputPacketsComeWithTheirStampsAndAreCutToTheCapacity) {
  StartServer(std::nullopt);
  OVX_HANDLE input = Open(1, 0);
  int32_t len = PacketBytes;
  EXPECT_EQ(OVX_PutData(input, &len, "packet"), OVX_ERROR_BAD_TOKEN_TYPE);
  const double before = LocalNow();
  ASSERT_EQ(OVX_SetFreq(input, InputClockHz), 0);
  ASSERT_EQ(OVX_GoClear(input), 0);

  constexpr int32_t Room = 400;
  TRead all = PollUntilData([&] { return ReadPackets(OVX_GetAllPackets, input, Room * StampBytes, Room * PacketBytes); });
  ASSERT_EQ(all.Code, 0);
  ASSERT_EQ(all.Data.size() % PacketBytes, 0u);
  const size_t count = all.Data.size() / PacketBytes;
  ASSERT_EQ(all.Time.size(), count * StampBytes);
  for (size_t index = 0; index < count; ++index) {
    std::string packet = all.Data.substr(index * PacketBytes, PacketBytes);
    EXPECT_TRUE(ChecksumHolds(packet)) << index;
    if (index > 0) {
      EXPECT_EQ(PacketNumber(packet), PacketNumber(all.Data.substr((index - 1) * PacketBytes, PacketBytes)) + 1);
      EXPECT_GE(Stamp(all.Time, index), Stamp(all.Time, index - 1));
    }
  }
  // Stamps are local date-times taken during this test (a day is 1.0).
  EXPECT_GE(Stamp(all.Time, 0), before - 1.0 / 86400);
  EXPECT_LE(Stamp(all.Time, count - 1), LocalNow() + 1.0 / 86400);

  TRead latest = PollUntilData([&] { return ReadPackets(OVX_GetLatestPacketAndDiscard, input, 8, 256); });
  EXPECT_EQ(latest.Code, 0);
  EXPECT_EQ(latest.Data.size(), size_t{PacketBytes});
  EXPECT_EQ(latest.Time.size(), size_t{StampBytes});
  EXPECT_TRUE(ChecksumHolds(latest.Data));

  TRead cut = PollUntilData([&] { return ReadPackets(OVX_GetAllPackets, input, StampBytes, 10); });
  EXPECT_EQ(cut.Code, 0);
  EXPECT_EQ(cut.Time.size(), size_t{StampBytes});
  EXPECT_EQ(cut.Data.size(), 10u);

  TRead oldest = PollUntilData([&] {
    char buffer[4];
    int32_t capacity = 4;
    TRead read{OVX_GetData(input, &capacity, buffer), {}, {}};
    if (read.Code == 0) read.Data.assign(buffer, static_cast<size_t>(capacity));
    return read;
  });
  EXPECT_EQ(oldest.Code, 0);
  EXPECT_EQ(oldest.Data.size(), 4u);
}

// The output port's packets come back on input port 0, bit for bit.
TEST_F(EndToEnd, PacketsPutOnTheOutputComeBackThroughTheLoop) {
  StartServer("00A5ED10;00A5ED11;00A5ED12;00A5ED00,loop=00A5ED10");
  OVX_HANDLE input = Open(1, 0);
  OVX_HANDLE output = Open(0, 0);
  ASSERT_EQ(OVX_SetFreq(input, InputClockHz), 0);
  ASSERT_EQ(OVX_GoClear(input), 0);
  // The clear must be over before anything is written, or it may empty the
  // input of the looped samples; the reply to a later request on the same
  // connection says it is.
  ASSERT_EQ(ReadPackets(OVX_GetLatestPacketAndDiscard, input, StampBytes, PacketBytes).Code, 0);
  ASSERT_EQ(OVX_SetFreq(output, InputClockHz), 0);
  ASSERT_EQ(OVX_Go(output), 0);
  std::vector<std::string> sent;
  for (int packet = 0; packet < 3; ++packet) {
    std::string bytes(PacketBytes, '\0');
    for (int index = 0; index < PacketBytes; ++index) bytes[index] = static_cast<char>(packet * 40 + index * 7 + 1);
    int32_t len = PacketBytes;
    ASSERT_EQ(OVX_PutData(output, &len, bytes.data()), 0);
    EXPECT_EQ(len, PacketBytes);
    sent.push_back(bytes);
  }
  for (const std::string& expected : sent) {
    TRead back = PollUntilData([&] {
      char buffer[64];
      int32_t capacity = 64;
      TRead read{OVX_GetData(input, &capacity, buffer), {}, {}};
      if (read.Code == 0) read.Data.assign(buffer, static_cast<size_t>(capacity));
      return read;
    });
    EXPECT_EQ(back.Code, 0);
    EXPECT_EQ(back.Data, expected);
  }
}

}  // namespace
