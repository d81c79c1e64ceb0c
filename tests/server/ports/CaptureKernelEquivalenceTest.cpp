// The bit-plane kernels against the one-sample-at-a-time reference, on random
// packet shapes cut into random blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "RecordingPacketSink.h"
#include "server/ports/PacketAssembler.h"

using namespace zelnor;

namespace {

using Bytes = std::vector<uint8_t>;

// Bit 0 of each sample carries the data bit and bit 8 marks a gap. Every other bit is random
// noise, which the kernels have to ignore.
struct TRandomStream {
  std::vector<uint16_t> Samples;
  // Runs of data samples that both follow and precede a gap sample.
  std::vector<Bytes> CompletePackets;
};

class TStreamMaker {
public:
  explicit TStreamMaker(uint64_t seed) : FRandom(seed) {}

  TRandomStream Make() {
    TRandomStream stream;
    // Half the streams begin with a packet before any gap. Because gapSeen is still false, that
    // leading packet never enters CompletePackets.
    bool inGap = Chance(2);
    bool gapSeen = false;
    const int runs = Between(1, 40);
    for (int run = 0; run < runs; ++run, inGap = !inGap) {
      if (inGap) {
        AddGap(stream, Between(1, 40));
        gapSeen = true;
        continue;
      }
      const Bytes packet = AddPacket(stream, PacketBits());
      const bool ends = run + 1 < runs;  // otherwise an unfinished tail
      if (gapSeen && ends) stream.CompletePackets.push_back(packet);
    }
    return stream;
  }

  // Block lengths that put cuts anywhere: inside 64-sample words, on their
  // edges, and empty blocks.
  std::vector<size_t> BlockCuts(size_t total) {
    std::vector<size_t> lengths;
    while (total > 0) {
      const int kind = Between(0, 3);
      const size_t length = kind == 0   ? Between(0, 3)
                            : kind == 1 ? 64 * Between(1, 3)
                            : kind == 2 ? Between(1, 200)
                                        : Between(200, 3000);
      // Clipping the last length makes the lengths sum exactly to total. Kind 0 can give
      // zero-length blocks, and these are kept and fed as empty spans.
      lengths.push_back(std::min(length, total));
      total -= lengths.back();
    }
    return lengths;
  }

  // One trial in four gets a limit of 1 to 60 bytes. That is small enough that many random packets
  // exceed it and are expected to be dropped.
  uint32_t MaxBytes() { return Chance(4) ? Between(1, 60) : MaxPacketBytes; }

private:
  // The bounds are inclusive, so Chance(4) is true for one draw of 1 in the range 1 to 4.
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(FRandom); }
  bool Chance(int oneIn) { return Between(1, oneIn) == 1; }
  uint16_t Noise() { return static_cast<uint16_t>(FRandom()) & 0xFEFE; }

  // Mostly short packets; now and then one long enough to grow its storage.
  int PacketBits() { return Chance(40) ? Between(4000, 9000) : Between(1, 400); }

  void AddGap(TRandomStream& stream, int samples) {
    for (int i = 0; i < samples; ++i) {
      // A gap sample's bit 0 is random, so a kernel must decide from bit 8 alone.
      stream.Samples.push_back(static_cast<uint16_t>(Noise() | 0x0100 | (FRandom() & 1)));
    }
  }

  Bytes AddPacket(TRandomStream& stream, int bits) {
    Bytes packet((bits + 7) / 8, 0);
    for (int i = 0; i < bits; ++i) {
      const unsigned bit = FRandom() & 1;
      // Bits go in least significant first: bits 1, 0, 1 give byte 0x05, and 17 bits need (17 + 7)
      // / 8 = 3 bytes.
      packet[i / 8] |= static_cast<uint8_t>(bit << (i % 8));
      stream.Samples.push_back(static_cast<uint16_t>(Noise() | bit));
    }
    return packet;
  }

  std::mt19937_64 FRandom;
};

class CaptureKernelEquivalenceTest : public testing::TestWithParam<TCaptureKernel> {
protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body, so a CPU without the instruction set reports a skip
    // instead of a failure.
    if (!CaptureKernelAvailable(GetParam())) {
      GTEST_SKIP() << "this CPU lacks the " << CaptureKernelName(GetParam()) << " kernel";
    }
  }
};

TEST_P(CaptureKernelEquivalenceTest, MatchesTheReferenceBitForBit) {
  constexpr int Trials = 2000;
  // The seed differs for each kernel but is fixed, so a failing trial comes back on the next run.
  TStreamMaker maker(0x5EED0000u + static_cast<unsigned>(GetParam()));
  for (int trial = 0; trial < Trials; ++trial) {
    const TRandomStream stream = maker.Make();
    const uint32_t maxBytes = maker.MaxBytes();
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", maximum " << maxBytes);

    TRecordingPacketSink referenceSink;
    TRecordingPacketSink kernelSink;
    TPacketAssembler reference(referenceSink, TCaptureKernel::Reference, maxBytes);
    TPacketAssembler kernel(kernelSink, GetParam(), maxBytes);
    const std::span<const uint16_t> samples(stream.Samples);
    size_t offset = 0;
    // Both assemblers get the same cuts. Comparing state and packet count after each block pins a
    // divergence to the block where it begins.
    for (size_t length : maker.BlockCuts(samples.size())) {
      reference.Consume(samples.subspan(offset, length));
      kernel.Consume(samples.subspan(offset, length));
      offset += length;
      ASSERT_EQ(kernel.State(), reference.State()) << "after sample " << offset;
      ASSERT_EQ(kernelSink.Packets.size(), referenceSink.Packets.size()) << "after sample " << offset;
    }

    std::vector<Bytes> expected;
    // Complete packets longer than maxBytes are expected to be dropped. The reference is checked
    // against the generated truth first, then the kernel is checked against the reference.
    std::copy_if(stream.CompletePackets.begin(), stream.CompletePackets.end(), std::back_inserter(expected),
                 [&](const Bytes& packet) { return packet.size() <= maxBytes; });
    ASSERT_EQ(referenceSink.Packets, expected);
    ASSERT_EQ(kernelSink.Packets, referenceSink.Packets);

    // Storage of an unfinished packet may grow, or the packet be dropped, a few
    // samples apart between kernels; once its gap comes they agree again.
    const uint16_t closingGap = 0x0100;
    // A sample with the gap bit set and data bit zero ends any unfinished tail. After it, drops
    // and every storage growth must match exactly.
    reference.Consume({&closingGap, 1});
    kernel.Consume({&closingGap, 1});
    ASSERT_EQ(kernelSink.Packets, referenceSink.Packets);
    ASSERT_EQ(kernelSink.Drops, referenceSink.Drops);
    ASSERT_EQ(kernelSink.StartCapacities, referenceSink.StartCapacities);
    ASSERT_EQ(kernelSink.GrowCapacities, referenceSink.GrowCapacities);
    ASSERT_EQ(kernel.Capacity(), reference.Capacity());
  }
}

// The reference is not a parameter because every instance compares against it. Test names come
// from CaptureKernelName.
INSTANTIATE_TEST_SUITE_P(BitPlaneKernels, CaptureKernelEquivalenceTest,
                         testing::Values(TCaptureKernel::Sse2, TCaptureKernel::Avx2, TCaptureKernel::Avx512),
                         [](const testing::TestParamInfo<TCaptureKernel>& info) {
                           return std::string(CaptureKernelName(info.param));
                         });

}  // namespace
