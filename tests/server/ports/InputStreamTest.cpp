// The input port's stream loop against a scripted device: blocks of samples
// in, time-stamped packets out on the queue.
#include <chrono>
#include <string>
#include <vector>

#include "PortServerFixture.h"

using namespace zelnor;

namespace {

using TOp = TScriptedDevice::TOp;

// Samples in one default block (512 bytes).
constexpr size_t BlockSamples = 256;

// Builds a run of count identical pattern characters, by default all ones.
std::string Bits(size_t count, char bit = '1') {
  return std::string(count, bit);
}

class InputStreamTest : public PortServerFixture {
protected:
  // Each test starts with an input port; a test that needs another limit replaces it.
  void SetUp() override { MakePort(TPortKind::Input); }

  // Queues the pattern as blocks of at most one default block each.
  void QueueSamples(const std::string& pattern) {
    for (size_t at = 0; at < pattern.size(); at += BlockSamples) Device.QueueInput(pattern.substr(at, BlockSamples));
  }

  // Waits until every queued block has been handled: the loop has asked for
  // a block after the last one.
  void WaitForBlocksHandled(size_t blocks) {
    // The loop asks for a block only after handling the one before. So Frame call number blocks +
    // 1 means every queued block has been handled.
    ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, blocks + 1, Generous));
  }

  // Each packet's storage can be larger than its length (1024 bytes for a 513-byte packet below),
  // so only the first Len bytes become the string.
  std::vector<std::string> QueuedPackets() {
    std::vector<std::string> packets;
    for (const TPacketData& packet : Server->FIFO().TakeAll())
      packets.emplace_back(packet.Data.begin(), packet.Data.begin() + packet.Len);
    return packets;
  }
};

// The State values the cases expect are 0 when no gap has come, 1 with a packet unfinished, and 2
// after a gap that closed a packet.
struct TSampleCase {
  const char* Name;
  std::vector<std::string> Blocks;
  std::vector<std::string> Packets;
  int32_t State;
};

class InputSamplesTest : public InputStreamTest, public testing::WithParamInterface<TSampleCase> {};

TEST_P(InputSamplesTest, CutsPacketsAtTheGapLine) {
  for (const std::string& block : GetParam().Blocks) Device.QueueInput(block);
  Server->StartStreaming();
  WaitForBlocksHandled(GetParam().Blocks.size());

  EXPECT_EQ(QueuedPackets(), GetParam().Packets);
  EXPECT_EQ(Server->PacketState(), GetParam().State);
  EXPECT_EQ(Server->Status(), 0u);
}

// Worked cases: eight ones then seven zeros and a one set bits 0 to 7 and bit 15, giving 0xFF
// 0x80. Sixteen zeros then a one set bit 16, giving 0x00 0x00 0x01. Two gaps in a row give no
// empty packet.
const TSampleCase SampleCases[] = {
    {"FirstBitIsBitZero", {"G101G"}, {"\x05"}, 2},
    {"DataBeforeTheFirstGapIsSkipped", {"1111G101G"}, {"\x05"}, 2},
    {"SixteenBitsAreTwoWholeBytes", {"G" + Bits(8) + Bits(7, '0') + "1G"}, {"\xFF\x80"}, 2},
    {"SeventeenBitsEndInAPartialByte", {"G" + Bits(16, '0') + "1G"}, {std::string("\x00\x00\x01", 3)}, 2},
    {"APacketSpansBlocks", {"G1100", "0000G"}, {"\x03"}, 2},
    {"GapsOfOneSample", {"GG1G01G0G"}, {"\x01", "\x02", std::string("\x00", 1)}, 2},
    {"AnUnfinishedPacketIsNotQueued", {"G11"}, {}, 1},
    {"NoGapYet", {"1010"}, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Samples, InputSamplesTest, testing::ValuesIn(SampleCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(InputStreamTest, PacketsAreStampedWithTheLocalTimeTheyEnd) {
  TDateTime before = LocalNow();
  Device.QueueInput("G1G");
  Server->StartStreaming();
  WaitForBlocksHandled(1);
  TDateTime after = LocalNow();

  TPacketPtr packet = Server->FIFO().Pop(0);
  ASSERT_NE(packet, nullptr);
  EXPECT_GE(packet->Time, before);
  EXPECT_LE(packet->Time, after);
}

// Frame calls are counted from the start, so after the second block the wait is for three calls.
// The packet begun in one block is finished in the next.
TEST_F(InputStreamTest, StateIsPublishedAfterEachBlock) {
  Device.QueueInput("G1");
  Server->StartStreaming();
  WaitForBlocksHandled(1);
  EXPECT_EQ(Server->PacketState(), 1);
  EXPECT_EQ(Server->FIFO().Count(), 0);

  Device.QueueInput("1G");
  WaitForBlocksHandled(3);
  EXPECT_EQ(QueuedPackets(), std::vector<std::string>{"\x03"});
}

TEST_F(InputStreamTest, StorageGrowsByDoublingAndTheNextPacketKeepsIt) {
  // 4100 bits: 513 bytes, one more than the first storage holds.
  QueueSamples("G" + Bits(4096, '0') + "1111" + "G" + "1" + "G");
  // Ceiling division: 4104 samples in blocks of 256 is 17 blocks.
  size_t blocks = (1 + 4100 + 3 + BlockSamples - 1) / BlockSamples;
  Server->StartStreaming();
  WaitForBlocksHandled(blocks);

  TPacketPtr first = Server->FIFO().Pop(0);
  TPacketPtr second = Server->FIFO().Pop(0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Len, 513);
  EXPECT_EQ(first->Data.size(), 1024u);
  // Byte 512 holds bits 4096 to 4099, the four ones, so it is 0x0F. The storage size of 1024 shows
  // the 512-byte storage doubled once.
  EXPECT_EQ(first->Data[512], 0x0F);
  EXPECT_EQ(second->Len, 1);
  EXPECT_EQ(second->Data.size(), 1024u) << "grown storage carries over";
}

TEST_F(InputStreamTest, AShortTransferHandlesOnlyTheWholeSamplesItMoved) {
  // 100 bytes moved: the first 50 samples count, the rest would add a packet.
  // With 101 bytes the odd byte is no sample: sample 50 would start a packet.
  std::string counted = "G10100000G" + std::string(40, 'G');
  // Each reply has status 38 yet counts as a success, since Working stays true and Status 0. The
  // bytes 10100000 make 0x05, and the trailing 0101G must never appear.
  for (int32_t bytes : {100, 101}) {
    TScriptedDevice::TFrameReply reply;
    reply.Status = 38;
    reply.Samples = TScriptedDevice::SamplesFromPattern(counted + "0101G");
    reply.BytesTransferred = bytes;
    Device.QueueFrame(reply);
  }
  Server->StartStreaming();
  WaitForBlocksHandled(2);

  EXPECT_EQ(QueuedPackets(), (std::vector<std::string>{"\x05", "\x05"}));
  EXPECT_EQ(Server->PacketState(), 2);
  EXPECT_TRUE(Server->Working());
  EXPECT_EQ(Server->Status(), 0u);
}

// A count of -6 yields no samples, so the G1G packet is missing. A count of 1 << 20 is cut down,
// so G11G still gives 0x03.
TEST_F(InputStreamTest, ANegativeOrOversizedCountIsBounded) {
  TScriptedDevice::TFrameReply negative;
  negative.Samples = TScriptedDevice::SamplesFromPattern("G1G");
  negative.BytesTransferred = -6;
  Device.QueueFrame(negative);
  TScriptedDevice::TFrameReply oversized;
  oversized.Samples = TScriptedDevice::SamplesFromPattern("G11G");
  oversized.BytesTransferred = 1 << 20;
  Device.QueueFrame(oversized);
  Server->StartStreaming();
  WaitForBlocksHandled(2);

  EXPECT_EQ(QueuedPackets(), std::vector<std::string>{"\x03"});
  EXPECT_TRUE(Server->Working());
}

TEST_F(InputStreamTest, ANewBlockSizeIsPickedUpAtTheNextPass) {
  ServeRequests();
  Server->StartStreaming();
  ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, 1, Generous));
  // The default block of 512 bytes is 256 samples. After WBKSZ 1024, the frame asks for 512.
  EXPECT_EQ(Device.Calls(TOp::Frame).front().Number, 256u);

  auto client = Connect();
  RepliesTo(*client, "WBKSZ", {{"Bytes", Int32Value(1024)}});
  size_t before = Device.CallCount(TOp::Frame);
  // Two more frames are awaited because the one already under way may still use the old size.
  ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, before + 2, Generous));
  EXPECT_EQ(Device.Calls(TOp::Frame).back().Number, 512u);
}

TEST_F(InputStreamTest, AClearReadsNothingAndGivesUpThePacketUnderWay) {
  Device.QueueInput("G11");
  Server->StartStreaming();
  WaitForBlocksHandled(1);
  Server->FIFO().Push(Packet("stale", 1.0));

  // The clear stays under way while the device FIFO is emptied: a transfer
  // begun before it may still end, but the loop starts no other.
  size_t framesDuringClear = 0;
  // This sentinel shows whether the clear action ran and read the status.
  uint32_t statusDuringClear = 0xFFFFFFFF;
  Device.SetClearFIFOAction([&] {
    size_t atStart = Device.CallCount(TOp::Frame);
    SleepMs(200);
    framesDuringClear = Device.CallCount(TOp::Frame) - atStart;
    statusDuringClear = Server->Status();
  });
  auto start = std::chrono::steady_clock::now();
  Server->ClearStream();
  auto took = std::chrono::steady_clock::now() - start;

  EXPECT_LE(framesDuringClear, 1u);
  EXPECT_EQ(statusDuringClear, 0u);
  EXPECT_LT(took, std::chrono::milliseconds(1000)) << "the loop acknowledged while the clear was under way";
  EXPECT_EQ(Server->FIFO().Count(), 0);

  // The samples after a clear do not continue the packet before it: their
  // first packet is the one after the next gap.
  EXPECT_EQ(Server->PacketState(), 0);
  // The leading 0 follows no gap, so it is skipped. Then 101G gives the single packet 0x05.
  Device.QueueInput("0G");
  Device.QueueInput("101G");
  ASSERT_TRUE(RunUntil([&] { return Server->FIFO().Count() == 1; }));
  EXPECT_EQ(QueuedPackets(), std::vector<std::string>{"\x05"});
}

TEST_F(InputStreamTest, APacketBeyondTheMaximumIsDroppedAndCaptureResumesAtTheNextGap) {
  Server.reset();
  // With 2 as the limit, 18 ones (3 bytes) are dropped and the packet is given up until the next
  // gap. The 16 ones (exactly 2 bytes) still pass as 0xFF 0xFF.
  Server = std::make_unique<TReadPortServer>(Loop, Device, 2);
  Server->BindDevice(InputTag, true);
  Device.QueueInput("G" + Bits(17));
  Device.QueueInput("1G101G");
  Device.QueueInput(Bits(16) + "G");
  Server->StartStreaming();
  WaitForBlocksHandled(3);

  EXPECT_EQ(QueuedPackets(), (std::vector<std::string>{"\x05", "\xFF\xFF"}));
}

TEST_F(InputStreamTest, ADeviceErrorEndsTheStreamWithItsStatus) {
  // Status 31 on the first frame closes the stream. The G1G in that same block must not reach the
  // queue.
  Device.QueueInput("G1G", 31);
  Server->StartStreaming();
  ASSERT_TRUE(Device.WaitForCalls(TOp::Close, 1, Generous));
  ASSERT_TRUE(RunUntil([&] { return !Server->Running(); }));

  EXPECT_EQ(Server->Status(), 31u);
  EXPECT_FALSE(Server->Working());
  EXPECT_EQ(Server->FIFO().Count(), 0) << "a failed transfer's samples are not used";
}

}  // namespace
