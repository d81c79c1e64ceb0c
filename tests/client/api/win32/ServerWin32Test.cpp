// Talks through KavZelnor.dll to the Linux ZelnorServer that
// run-under-wine.sh starts beside this program in the test's network
// namespace: ServerWithDevices.* on four simulated devices whose output is
// looped back to input 0, ServerWithoutDevices.* on none.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "KavZelnor.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/SocketLibrary.h"

using namespace zelnor;

namespace {

constexpr const char* Host = "127.0.0.1";
constexpr int32_t InputPort = 1;
constexpr int32_t OutputPort = 0;
// Input 0 is fed by the output; input 1 makes packets of its own.
constexpr uint16_t LoopedInputIndex = 0;
constexpr uint16_t FreeRunningInputIndex = 1;
constexpr uint16_t OutputIndex = 0;
// An input index the server does not serve (port 60691).
constexpr uint16_t UnservedInputIndex = 3;

constexpr int32_t StreamHz = 10240;
// The simulated inputs' default packet: 176 bits.
constexpr int32_t PacketBytes = 22;
constexpr int32_t TimeStampBytes = 8;
constexpr auto Generous = std::chrono::seconds(20);

// An open connection handle, closed when it goes.
class THandle {
public:
  THandle(int32_t isRead, uint16_t index) : FHandle(OVX_Connect(Host, isRead, index)) {}
  ~THandle() {
    if (FHandle != nullptr) OVX_Close(FHandle);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  OVX_HANDLE Get() const { return FHandle; }

private:
  OVX_HANDLE FHandle;
};

// Asks again until a call delivers something or the deadline passes.
bool PollUntil(const std::function<bool()>& delivered) {
  auto deadline = std::chrono::steady_clock::now() + Generous;
  while (std::chrono::steady_clock::now() < deadline) {
    if (delivered()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A simulated input's packet: bytes 0 to 3 its number, filler bytes, and a
// last byte that makes the sum a multiple of 256.
bool IsWholeSimulatedPacket(const uint8_t* packet) {
  unsigned sum = 0;
  for (int32_t i = 0; i < PacketBytes; ++i) sum += packet[i];
  return sum % 256 == 0;
}

uint32_t PacketNumber(const uint8_t* packet) {
  return packet[0] | packet[1] << 8 | packet[2] << 16 | static_cast<uint32_t>(packet[3]) << 24;
}

TDateTime SystemLocalNow() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return EncodeDateTime(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                        now.wMilliseconds);
}

TDateTime TimeStampAt(const uint8_t* bytes) {
  double stamp;
  std::memcpy(&stamp, bytes, sizeof stamp);
  return stamp;
}

// Whether this process has Winsock started: a socket can be made.
bool WinsockStarted() {
  SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe == INVALID_SOCKET) return ::WSAGetLastError() != WSANOTINITIALISED;
  ::closesocket(probe);
  return true;
}

// Loading the library starts nothing (Winsock must not be started under the
// loader lock); each handle holds Winsock while it is open. First in this
// program, so that nothing else holds Winsock yet.
TEST(ServerWithDevices, EachHandleHoldsWinsockFromConnectToClose) {
  ASSERT_FALSE(WinsockStarted());
  {
    THandle input(InputPort, FreeRunningInputIndex);
    ASSERT_NE(input.Get(), nullptr);
    THandle output(OutputPort, OutputIndex);
    ASSERT_NE(output.Get(), nullptr);
    EXPECT_TRUE(WinsockStarted());
  }
  EXPECT_FALSE(WinsockStarted());
}

TEST(ServerWithDevices, ConnectingClearsTheLastErrorAndAnUnservedPortGives1203) {
  ::SetLastError(58);
  THandle input(InputPort, FreeRunningInputIndex);
  EXPECT_NE(input.Get(), nullptr);
  EXPECT_EQ(::GetLastError(), 0u);

  ::SetLastError(58);
  EXPECT_EQ(VBOVX_Connect(Host, InputPort, UnservedInputIndex), nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(OVX_ERROR_NO_NET_OR_BAD_PATH));
}

TEST(ServerWithDevices, ClockAndGoBringTimeStampedPackets) {
  THandle input(InputPort, FreeRunningInputIndex);
  ASSERT_NE(input.Get(), nullptr);
  ASSERT_EQ(OVX_SetFreq(input.Get(), StreamHz), OVX_ERROR_SUCCESS);
  ASSERT_EQ(VBOVX_GoClear(input.Get()), OVX_ERROR_SUCCESS);

  uint8_t time[TimeStampBytes];
  uint8_t data[256];
  int32_t timeLen = 0, dataLen = 0;
  ASSERT_TRUE(PollUntil([&] {
    timeLen = sizeof time;
    dataLen = sizeof data;
    return OVX_GetLatestPacketAndDiscard(input.Get(), &timeLen, time, &dataLen, data) == OVX_ERROR_SUCCESS &&
           dataLen > 0;
  })) << "no packet within the deadline";
  EXPECT_EQ(dataLen, PacketBytes);
  EXPECT_EQ(timeLen, TimeStampBytes);
  EXPECT_TRUE(IsWholeSimulatedPacket(data));
  constexpr double OneMinute = 1.0 / (24 * 60);
  EXPECT_NEAR(TimeStampAt(time), SystemLocalNow(), OneMinute);

  // Every packet queued since, through the stdcall name: whole packets in
  // order, one time stamp each.
  uint8_t times[64 * TimeStampBytes];
  uint8_t packets[64 * PacketBytes];
  ASSERT_TRUE(PollUntil([&] {
    timeLen = sizeof times;
    dataLen = sizeof packets;
    return VBOVX_GetAllPackets(input.Get(), &timeLen, times, &dataLen, packets) == OVX_ERROR_SUCCESS &&
           dataLen > 0;
  })) << "no packets within the deadline";
  ASSERT_EQ(dataLen % PacketBytes, 0);
  int32_t count = dataLen / PacketBytes;
  EXPECT_EQ(timeLen, count * TimeStampBytes);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* packet = packets + i * PacketBytes;
    EXPECT_TRUE(IsWholeSimulatedPacket(packet)) << "packet " << i;
    if (i == 0) continue;
    EXPECT_EQ(PacketNumber(packet), PacketNumber(packet - PacketBytes) + 1) << "packet " << i;
    EXPECT_GE(TimeStampAt(times + i * TimeStampBytes), TimeStampAt(times + (i - 1) * TimeStampBytes)) << i;
  }
  EXPECT_EQ(OVX_SetFreq(input.Get(), 0), OVX_ERROR_SUCCESS);
}

TEST(ServerWithDevices, PacketsWrittenToTheOutputComeBackOnTheLoopedInput) {
  THandle input(InputPort, LoopedInputIndex);
  THandle output(OutputPort, OutputIndex);
  ASSERT_NE(input.Get(), nullptr);
  ASSERT_NE(output.Get(), nullptr);
  ASSERT_EQ(OVX_SetFreq(input.Get(), StreamHz), OVX_ERROR_SUCCESS);
  ASSERT_EQ(OVX_GoClear(input.Get()), OVX_ERROR_SUCCESS);
  // The clear must be over before anything is written, or it may empty the
  // input of the looped samples; the reply to a later request on the same
  // connection says it is.
  uint8_t time[TimeStampBytes];
  uint8_t data[PacketBytes];
  int32_t timeLen = sizeof time, dataLen = sizeof data;
  ASSERT_EQ(OVX_GetLatestPacketAndDiscard(input.Get(), &timeLen, time, &dataLen, data), OVX_ERROR_SUCCESS);
  ASSERT_EQ(VBOVX_SetFreq(output.Get(), StreamHz), OVX_ERROR_SUCCESS);
  ASSERT_EQ(OVX_Go(output.Get()), OVX_ERROR_SUCCESS);

  for (int round = 0; round < 2; ++round) {
    uint8_t sent[PacketBytes];
    for (int32_t i = 0; i < PacketBytes; ++i) sent[i] = static_cast<uint8_t>(0x5A ^ (i * 37 + round));
    int32_t len = PacketBytes;
    // The first round through the cdecl name, the second through the stdcall one.
    int32_t result = round == 0 ? OVX_PutData(output.Get(), &len, sent) : VBOVX_PutData(output.Get(), &len, sent);
    ASSERT_EQ(result, OVX_ERROR_SUCCESS) << "round " << round;
    EXPECT_EQ(len, PacketBytes) << "round " << round;

    uint8_t received[64];
    int32_t receivedLen = 0;
    ASSERT_TRUE(PollUntil([&] {
      receivedLen = sizeof received;
      return VBOVX_GetData(input.Get(), &receivedLen, received) == OVX_ERROR_SUCCESS && receivedLen > 0;
    })) << "round " << round << ": nothing came back";
    ASSERT_EQ(receivedLen, PacketBytes) << "round " << round;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(received), PacketBytes),
              std::string(reinterpret_cast<char*>(sent), PacketBytes))
        << "round " << round;
  }
  EXPECT_EQ(OVX_SetFreq(input.Get(), 0), OVX_ERROR_SUCCESS);
  EXPECT_EQ(OVX_SetFreq(output.Get(), 0), OVX_ERROR_SUCCESS);
}

// A listener on an input port that accepts and never answers.
class TSilentServer {
public:
  explicit TSilentServer(uint16_t index) {
    FListening = FListener.Listen(static_cast<uint16_t>(0xED10 | index), 1) == ErrorSuccess;
    if (FListening) FAcceptor = std::thread([this] { FListener.Accept(FConnection); });
  }
  ~TSilentServer() {
    FListener.Close();
    if (FAcceptor.joinable()) FAcceptor.join();
  }
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;

  bool Listening() const { return FListening; }

private:
  TSocketLibrary FSockets{2, 0};
  TSocket FListener;
  TSocket FConnection;
  bool FListening = false;
  std::thread FAcceptor;
};

TEST(ServerWithDevices, ACallWithoutReplyTimesOutWith1460AndKeepsTheLengths) {
  constexpr uint16_t SilentIndex = 5;
  constexpr int32_t TimeoutMs = 300;
  TSilentServer silent(SilentIndex);
  ASSERT_TRUE(silent.Listening());
  THandle input(InputPort, SilentIndex);
  ASSERT_NE(input.Get(), nullptr);
  ASSERT_EQ(VBOVX_SetTimeout(input.Get(), TimeoutMs), OVX_ERROR_SUCCESS);

  uint8_t time[TimeStampBytes];
  uint8_t data[64];
  int32_t timeLen = sizeof time, dataLen = sizeof data;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OVX_GetLatestPacketAndDiscard(input.Get(), &timeLen, time, &dataLen, data), OVX_ERROR_TIMEOUT);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(timeLen, static_cast<int32_t>(sizeof time));
  EXPECT_EQ(dataLen, static_cast<int32_t>(sizeof data));
  EXPECT_GE(waited, std::chrono::milliseconds(TimeoutMs - 20));
}

TEST(ServerWithoutDevices, DataCallsAnswerNowrkWithTheServersStatusAsLastError) {
  THandle input(InputPort, FreeRunningInputIndex);
  THandle output(OutputPort, OutputIndex);
  ASSERT_NE(input.Get(), nullptr);
  ASSERT_NE(output.Get(), nullptr);

  uint8_t time[TimeStampBytes];
  uint8_t data[64];
  for (auto call : {&OVX_GetLatestPacketAndDiscard, &_OVX_GetLatestPacketAndDiscard}) {
    int32_t timeLen = sizeof time, dataLen = sizeof data;
    ::SetLastError(0);
    EXPECT_EQ(call(input.Get(), &timeLen, time, &dataLen, data), OVX_ERROR_BAD_NET_RESP);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(OVX_ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(timeLen, 0);
    EXPECT_EQ(dataLen, 0);
  }
  int32_t timeLen = sizeof time, dataLen = sizeof data;
  ::SetLastError(0);
  EXPECT_EQ(VBOVX_GetAllPackets(input.Get(), &timeLen, time, &dataLen, data), OVX_ERROR_BAD_NET_RESP);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(OVX_ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(timeLen, 0);
  EXPECT_EQ(dataLen, 0);

  int32_t len = sizeof data;
  ::SetLastError(0);
  EXPECT_EQ(VBOVX_PutData(output.Get(), &len, data), OVX_ERROR_BAD_NET_RESP);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(OVX_ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(len, 0);
}

}  // namespace
