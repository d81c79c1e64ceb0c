/*
 * Tests TPacketAssembler once per capture kernel, skipping kernels the CPU lacks. Each test turns
 * sample text into blocks, feeds them to Consume and checks what the recording sink received: the
 * packets, the drops and the capacities at each packet's start and growth. It also checks the
 * assembler's state after each block and its capacity as packets grow past the initial storage or
 * past a maximum packet size.
 */
#include "server/ports/PacketAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingPacketSink.h"
#include "SampleText.h"

using namespace zelnor;

namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::vector<uint16_t>;

// Runs each test against one TCaptureKernel and skips it at setup when CaptureKernelAvailable
// reports the kernel missing on this CPU.
class PacketAssemblerTest : public testing::TestWithParam<TCaptureKernel> {
protected:
  void SetUp() override {
    if (!CaptureKernelAvailable(GetParam())) {
      GTEST_SKIP() << "this CPU lacks the " << CaptureKernelName(GetParam()) << " kernel";
    }
  }
};

// Names each instantiation after its kernel, so a failure shows which kernel produced it.
std::string KernelTestName(const testing::TestParamInfo<TCaptureKernel>& info) { return CaptureKernelName(info.param); }

INSTANTIATE_TEST_SUITE_P(AllKernels, PacketAssemblerTest,
                         testing::Values(TCaptureKernel::Reference, TCaptureKernel::Sse2, TCaptureKernel::Avx2,
                                         TCaptureKernel::Avx512),
                         KernelTestName);

// What is expected after one block: the assembler's state and how many packets the sink holds so
// far.
struct TBlockOutcome {
  TPacketState State;
  size_t PacketsSoFar;
};

// Samples is text with '|' between blocks, so AfterEachBlock holds one outcome per block.
struct TCaptureCase {
  const char* Name;
  std::string Samples;
  std::vector<Bytes> Packets;
  std::vector<TBlockOutcome> AfterEachBlock;
};

constexpr auto NotYet = TPacketState::NotYet;
constexpr auto Receiving = TPacketState::ReceivingPacket;
constexpr auto Between = TPacketState::BetweenPackets;

TEST_P(PacketAssemblerTest, CutsSampleSequencesIntoPackets) {
  // The 17-bit case uses all of 0x01 and 0xFF and then only bit 0 of the final 0x01.
  const Bytes seventeen{0x01, 0xFF, 0x01};
  const Bytes sixtyFive = {0x5A, 0xC3, 0x00, 0xFF, 0x81, 0x7E, 0x24, 0x99, 0x01};
  // Bits fill bytes least significant bit first. For example "-101-" gives bits 1, 0, 1, that is 1
  // + 4 = 0x05, and "=-1|10|1-" gives 1, 1, 0, 1 across three blocks, that is 0x0B, handed over
  // only in the third block.
  const std::vector<TCaptureCase> cases = {
      {"first bit is bit 0 of the first byte", "-101-", {{0x05}}, {{Between, 1}}},
      {"data before the first gap is skipped", "1101-1-", {{0x01}}, {{Between, 1}}},
      {"no gap yet", "1011|0110", {}, {{NotYet, 0}, {NotYet, 0}}},
      {"16 bits fill two bytes", "-" + BitsOf(seventeen, 16) + "-", {{0x01, 0xFF}}, {{Between, 1}}},
      {"17 bits leave a third byte with bit 0", "-" + BitsOf(seventeen, 17) + "-", {seventeen}, {{Between, 1}}},
      {"65 bits cross a 64-sample word", "---" + BitsOf(sixtyFive, 65) + "-", {sixtyFive}, {{Between, 1}}},
      {"a packet spans blocks and is handed over at its gap",
       "=-1|10|1-",
       {{0x0B}},
       {{Receiving, 0}, {Receiving, 0}, {Between, 1}}},
      {"a gap ends a block, the next packet begins the next one",
       "-1-|0-",
       {{0x01}, {0x00}},
       {{Between, 1}, {Between, 2}}},
      {"the data line of a gap sample is ignored", "-1=0==11-", {{0x01}, {0x00}, {0x03}}, {{Between, 3}}},
      {"an unfinished packet is not handed over", "--111", {}, {{Receiving, 0}}},
      {"empty blocks change nothing",
       "|-1|||-|",
       {{0x01}},
       {{NotYet, 0}, {Receiving, 0}, {Receiving, 0}, {Receiving, 0}, {Between, 1}, {Between, 1}}},
  };
  for (const TCaptureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingPacketSink sink;
    TPacketAssembler assembler(sink, GetParam());
    const std::vector<Block> blocks = BlocksFromText(c.Samples);
    // Guards against a case whose text and expected outcomes differ in block count, which would
    // read past AfterEachBlock.
    ASSERT_EQ(blocks.size(), c.AfterEachBlock.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
      assembler.Consume(blocks[b]);
      EXPECT_EQ(assembler.State(), c.AfterEachBlock[b].State) << "after block " << b;
      EXPECT_EQ(sink.Packets.size(), c.AfterEachBlock[b].PacketsSoFar) << "after block " << b;
    }
    EXPECT_EQ(sink.Packets, c.Packets);
    EXPECT_EQ(sink.Drops, 0);
  }
}

TEST_P(PacketAssemblerTest, GrownStorageCarriesOverToLaterPackets) {
  Bytes long513 = CountingBytes(513);
  // Masking the last byte to bit 0 makes 4097 bits match it exactly: 512 whole bytes plus one bit.
  long513.back() &= 0x01;
  const std::string samples = "-" + BitsOf(long513, 4097) + "-11-";
  TRecordingPacketSink sink;
  TPacketAssembler assembler(sink, GetParam());
  EXPECT_EQ(assembler.Capacity(), InitialPacketCapacity);
  // Cut so that the growth happens in a later block than the packet's start.
  assembler.Consume(SamplesFromText(samples.substr(0, 3000)));
  assembler.Consume(SamplesFromText(samples.substr(3000)));

  ASSERT_EQ(sink.Packets.size(), 2u);
  EXPECT_EQ(sink.Packets[0], long513);
  EXPECT_EQ(sink.Packets[1], Bytes{0x03});
  // The second packet starts at 1024, so grown storage stays for the packets after it.
  EXPECT_EQ(sink.StartCapacities, (std::vector<uint32_t>{512, 1024}));
  EXPECT_EQ(sink.GrowCapacities, (std::vector<uint32_t>{1024}));
  EXPECT_EQ(assembler.Capacity(), 1024u);
}

TEST_P(PacketAssemblerTest, PacketOfExactlyTheMaximumIsKeptOneBitMoreIsDropped) {
  constexpr uint32_t maxBytes = 40;
  const Bytes full = CountingBytes(maxBytes + 1);
  // A 320-bit packet, exactly 40 bytes, is kept; a 321-bit one is dropped; then "1" gives 0x01,
  // showing that capture goes on.
  const std::string samples = "-" + BitsOf(full, maxBytes * 8) + "-" + BitsOf(full, maxBytes * 8 + 1) + "-1-";
  TRecordingPacketSink sink;
  TPacketAssembler assembler(sink, GetParam(), maxBytes);
  assembler.Consume(SamplesFromText(samples));

  const Bytes kept(full.begin(), full.begin() + maxBytes);
  EXPECT_EQ(sink.Packets, (std::vector<Bytes>{kept, {0x01}}));
  EXPECT_EQ(sink.Drops, 1);
}

TEST_P(PacketAssemblerTest, NeverEndingPacketStopsGrowingAtTheMaximumAndCaptureResumesAtTheNextGap) {
  constexpr uint32_t maxBytes = 2000;
  TRecordingPacketSink sink;
  TPacketAssembler assembler(sink, GetParam(), maxBytes);
  assembler.Consume(SamplesFromText("-"));
  const Block endless = SamplesFromText(std::string(1000, '1'));
  // 100 blocks of 1000 ones make 100000 bits, 12500 bytes, far past 2000, so growth goes 1024 and
  // then stops at the maximum.
  for (int i = 0; i < 100; ++i) assembler.Consume(endless);

  EXPECT_EQ(assembler.State(), TPacketState::ReceivingPacket);
  EXPECT_EQ(sink.Drops, 1);
  EXPECT_TRUE(sink.Packets.empty());
  EXPECT_EQ(sink.GrowCapacities, (std::vector<uint32_t>{1024, maxBytes}));

  // The first gap ends the dropped packet; "01" then sets only bit 1, giving 0x02.
  assembler.Consume(SamplesFromText("-01-"));
  EXPECT_EQ(sink.Packets, (std::vector<Bytes>{{0x02}}));
  // The dropped packet's growth is not kept for the packets after it.
  EXPECT_EQ(sink.StartCapacities, (std::vector<uint32_t>{512, 512}));
}

TEST(PacketAssembler, MaximumPacketIsSixteenMebibytes) { EXPECT_EQ(MaxPacketBytes, 16u * 1024 * 1024); }

TEST(PacketAssembler, FastestKernelIsAvailable) {
  EXPECT_TRUE(CaptureKernelAvailable(FastestCaptureKernel()));
#if defined(__x86_64__)
  // On x86-64 a vector kernel is always expected, so the reference kernel must not be the one
  // chosen as fastest.
  EXPECT_NE(FastestCaptureKernel(), TCaptureKernel::Reference);
#endif
}

}  // namespace
