// The output port's stream loop against a scripted device: queued packets
// out as exactly FPacketBits samples each, one per bit.
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "ClearRace.h"
#include "PortServerFixture.h"
#include "server/ports/PortLimits.h"

using namespace zelnor;

namespace {

using TOp = TScriptedDevice::TOp;

// The samples a packet should become: bit i of the bytes, least significant
// bit of each byte first, 0 past the bytes.
std::vector<uint16_t> ExpectedSamples(const std::string& bytes, size_t bits) {
  std::vector<uint16_t> samples(bits, 0);
  for (size_t index = 0; index < bits && index / 8 < bytes.size(); ++index)
    samples[index] = (static_cast<unsigned char>(bytes[index / 8]) >> (index % 8)) & 1u;
  return samples;
}

class OutputStreamTest : public PortServerFixture {
protected:
  void SetUp() override {
    MakePort(TPortKind::Output);
    ServeRequests();
    Client = Connect();
  }

  void SetPacketBits(int32_t bits) { RepliesTo(*Client, "WBITS", {{"Bits", Int32Value(bits)}}); }

  // Transfers the device accepts whole, one per packet.
  void AcceptTransfers(size_t count) {
    for (size_t index = 0; index < count; ++index) Device.QueueFrame({});
  }

  std::vector<TScriptedDevice::TCall> Frames() { return Device.Calls(TOp::Frame); }

  std::unique_ptr<TChunkClient> Client;
};

TEST_F(OutputStreamTest, EachPacketBecomesExactlyPacketBitsSamples) {
  struct TCase {
    int32_t Bits;
    std::string Bytes;
  };
  std::string counting;
  for (int index = 0; index < 22; ++index) counting.push_back(static_cast<char>(index * 37 + 1));
  const TCase cases[] = {
      {176, counting},
      {176, std::string("\x05\x80", 2)},
      {8, "\xA5\xFF\xFF"},
      {12, "\xFF"},
  };
  for (const TCase& each : cases) {
    SetPacketBits(each.Bits);
    size_t before = Frames().size();
    AcceptTransfers(1);
    Server->FIFO().Push(Packet(each.Bytes, 0.0));
    Server->StartStreaming();
    ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, before + 1, Generous));

    auto frame = Frames().back();
    EXPECT_EQ(frame.DeviceIndex, OutputIndex);
    EXPECT_EQ(frame.Number, static_cast<uint32_t>(each.Bits));
    EXPECT_EQ(frame.Samples, ExpectedSamples(each.Bytes, static_cast<size_t>(each.Bits))) << each.Bits;
  }
  auto samples = Frames()[1].Samples;
  EXPECT_EQ(samples[0] + samples[2] + samples[15], 3) << "05h 80h sets samples 0, 2 and 15";
}

// A packet longer than a piece goes out in pieces, each transfer at most a
// piece, which together are the whole packet.
TEST_F(OutputStreamTest, ALongPacketIsWrittenWholeInPieces) {
  constexpr size_t Bits = 2 * OutputPieceSamples + 13;
  std::string bytes;
  for (size_t index = 0; index + 1 < (Bits + 7) / 8; ++index) bytes.push_back(static_cast<char>(index * 131 + 7));
  SetPacketBits(static_cast<int32_t>(Bits));
  AcceptTransfers(3);
  Server->FIFO().Push(Packet(bytes, 0.0));
  Server->StartStreaming();
  ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, 3, Generous));

  std::vector<uint16_t> written;
  for (const auto& frame : Frames()) {
    EXPECT_LE(frame.Number, OutputPieceSamples);
    written.insert(written.end(), frame.Samples.begin(), frame.Samples.end());
  }
  EXPECT_TRUE(written == ExpectedSamples(bytes, Bits)) << written.size() << " samples";
}

TEST_F(OutputStreamTest, APartialTransferIsResumedWhereItStopped) {
  std::string bytes(22, '\x5A');
  TScriptedDevice::TFrameReply partial;
  partial.BytesTransferred = 100;
  Device.QueueFrame(partial);
  TScriptedDevice::TFrameReply nothing;
  nothing.Status = 38;
  nothing.BytesTransferred = 0;
  Device.QueueFrame(nothing);
  TScriptedDevice::TFrameReply oddCount;
  oddCount.BytesTransferred = 101;
  Device.QueueFrame(oddCount);
  TScriptedDevice::TFrameReply negative;
  negative.BytesTransferred = -6;
  Device.QueueFrame(negative);
  TScriptedDevice::TFrameReply moreThanAsked;
  moreThanAsked.BytesTransferred = 4000;
  Device.QueueFrame(moreThanAsked);
  AcceptTransfers(1);
  Server->FIFO().Push(Packet(bytes, 0.0));
  Server->FIFO().Push(Packet("\x01", 0.0));
  Server->StartStreaming();
  ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, 6, Generous));

  auto expected = ExpectedSamples(bytes, 176);
  auto frames = Frames();
  EXPECT_EQ(frames[0].Number, 176u);
  EXPECT_EQ(frames[1].Number, 126u) << "from sample 50 on";
  EXPECT_EQ(frames[1].Samples, std::vector<uint16_t>(expected.begin() + 50, expected.end()));
  EXPECT_EQ(frames[2].Number, 126u) << "a transfer that moved nothing is repeated";
  EXPECT_EQ(frames[3].Number, 76u) << "an odd count is cut to whole samples";
  EXPECT_EQ(frames[4].Number, 76u) << "a negative count moves nothing";
  EXPECT_EQ(frames[5].Number, 176u) << "more than asked finishes the packet; the next starts whole";
  EXPECT_EQ(frames[5].Samples, ExpectedSamples("\x01", 176));
  EXPECT_TRUE(Server->Working());
}

TEST_F(OutputStreamTest, AnEmptyPacketNeverReachesTheDevice) {
  auto empty = std::make_unique<TPacketData>();
  Server->FIFO().Push(std::move(empty));
  Server->FIFO().Push(Packet("\x01", 0.0));
  AcceptTransfers(1);
  Server->StartStreaming();
  ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, 1, Generous));
  ASSERT_TRUE(RunUntil([&] { return Server->FIFO().Count() == 0 && Device.FramesPlayed(); }));

  EXPECT_EQ(Frames().size(), 1u);
  EXPECT_EQ(Frames()[0].Samples[0], 1);
}

TEST_F(OutputStreamTest, ADeviceErrorTakesThePortOutOfService) {
  TScriptedDevice::TFrameReply failing;
  failing.Status = 1167;
  Device.QueueFrame(failing);
  Server->FIFO().Push(Packet("\x01", 0.0));
  Server->StartStreaming();
  ASSERT_TRUE(Device.WaitForCalls(TOp::Close, 1, Generous));
  ASSERT_TRUE(RunUntil([&] { return !Server->Running(); }));

  auto answer = Exchange(*Client, "WDATA", {}, "x");
  EXPECT_EQ(answer->Tag(), "NOWRK");
  EXPECT_EQ(answer->GetHeader("Status"), Int32Value(1167));
}

// The loop's wait on the queue ends with nothing when a clear took the
// packet it was woken for: it waits again rather than ending the stream, so
// a packet after many such clears is still written.
TEST_F(OutputStreamTest, APacketAClearTookAwayLeavesTheLoopWaiting) {
  constexpr int Rounds = 3000;
  SetPacketBits(8);
  // Packets that a clear misses are written; one transfer for each.
  AcceptTransfers(Rounds + 1);
  Server->StartStreaming();
  ASSERT_TRUE(RunUntil([&] { return Server->Running(); }));
  std::minstd_rand random(1);
  for (int round = 0; round < Rounds; ++round) PushThenClear(Server->FIFO(), Packet("\x01", 0.0), random);

  Server->FIFO().Push(Packet("\xA5", 0.0));
  EXPECT_TRUE(RunUntil([&] {
    auto frames = Frames();
    return !frames.empty() && frames.back().Samples == ExpectedSamples("\xA5", 8);
  }));
  EXPECT_TRUE(Server->Running());
}

// A clear reaches a loop stuck on a packet the device does not take: the
// loop gives that packet up between transfers and goes on with the next.
TEST_F(OutputStreamTest, AClearGivesUpThePacketBeingWritten) {
  SetPacketBits(8);
  // Nothing scripted: every transfer moves nothing, and the loop repeats it.
  Server->FIFO().Push(Packet("\x01", 0.0));
  Server->StartStreaming();
  ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, 3, Generous));
  RepliesTo(*Client, "CLEAR");

  AcceptTransfers(1);
  Server->FIFO().Push(Packet("\xA5", 0.0));
  ASSERT_TRUE(RunUntil([&] { return Device.FramesPlayed(); }));
  auto frames = Frames();
  EXPECT_EQ(frames.back().Samples, ExpectedSamples("\xA5", 8));
  EXPECT_TRUE(Server->Running());
}

// An output port's queue is bounded in bytes too, the oldest going first.
TEST_F(OutputStreamTest, QueuedPacketsStayWithinTheByteBound) {
  constexpr size_t PacketBytes = 4u << 20;
  const size_t fit = MaxQueuedOutputBytes / PacketBytes;
  for (size_t index = 0; index < fit + 3; ++index) {
    auto packet = std::make_unique<TPacketData>();
    packet->Len = static_cast<int32_t>(index);
    packet->Data.resize(PacketBytes);
    Server->FIFO().Push(std::move(packet));
  }
  EXPECT_EQ(static_cast<size_t>(Server->FIFO().Count()), fit);
  EXPECT_EQ(Server->FIFO().Pop(0)->Len, 3);
}

TEST_F(OutputStreamTest, DestroyingThePortEndsAWaitOnTheEmptyQueuePromptly) {
  Server->StartStreaming();
  ASSERT_TRUE(RunUntil([&] { return Server->Running(); }));
  Client.reset();

  auto start = std::chrono::steady_clock::now();
  Server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Device.CallCount(TOp::Frame), 0u) << "waiting on the queue, not polling the device";
  EXPECT_EQ(Device.CallCount(TOp::Close), 1u);
}

TEST_F(OutputStreamTest, DestroyingThePortEndsATransferTheDeviceKeepsRefusing) {
  // Nothing scripted: every transfer moves nothing, and the loop repeats it.
  Server->FIFO().Push(Packet("\x01", 0.0));
  Server->StartStreaming();
  ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, 3, Generous));
  Client.reset();

  auto start = std::chrono::steady_clock::now();
  Server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Device.CallCount(TOp::Close), 1u);
}

}  // namespace
