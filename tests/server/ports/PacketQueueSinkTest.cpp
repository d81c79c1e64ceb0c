#include "server/ports/PacketQueueSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SampleText.h"
#include "platform/Clock.h"

using namespace zelnor;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ValidBytes(const TPacketData& packet) { return Bytes(packet.Data.begin(), packet.Data.begin() + packet.Len); }

// Stamps a packet with the local time of the block in which its gap came.
TEST(PacketQueueSink, QueuesEachPacketStampedWhenItsGapIsHandled) {
  TPacketFIFO fifo;
  TPortCounters counters;
  TPacketQueueSink sink(fifo, counters);
  TPacketAssembler assembler(sink);
  struct TStep {
    const char* Samples;
    size_t PacketsEnding;
  };
  struct TStampWindow {
    TDateTime Earliest, Latest;
  };
  std::vector<TStampWindow> expectedStamps;
  for (const TStep& step : {TStep{"-101", 0}, TStep{"-11-", 2}, TStep{"1-", 1}}) {
    SleepMs(30);
    const TDateTime before = LocalNow();
    assembler.Consume(SamplesFromText(step.Samples));
    expectedStamps.insert(expectedStamps.end(), step.PacketsEnding, TStampWindow{before, LocalNow()});
  }

  const std::vector<Bytes> expectedBytes{{0x05}, {0x03}, {0x01}};
  TPacketChain chain = fifo.TakeAll();
  size_t index = 0;
  for (const TPacketData& packet : chain) {
    ASSERT_LT(index, expectedBytes.size());
    EXPECT_EQ(ValidBytes(packet), expectedBytes[index]);
    EXPECT_EQ(packet.Data.size(), InitialPacketCapacity);
    EXPECT_GE(packet.Time, expectedStamps[index].Earliest);
    EXPECT_LE(packet.Time, expectedStamps[index].Latest);
    ++index;
  }
  EXPECT_EQ(index, expectedBytes.size());
}

TEST(PacketQueueSink, GrownPacketKeepsItsBytesAndDroppedPacketIsNotQueued) {
  constexpr uint32_t maxBytes = 1000;
  Bytes long513 = CountingBytes(513);
  long513.back() &= 0x01;
  TPacketFIFO fifo;
  TPortCounters counters;
  TPacketQueueSink sink(fifo, counters);
  TPacketAssembler assembler(sink, FastestCaptureKernel(), maxBytes);

  assembler.Consume(
      SamplesFromText("-" + BitsOf(long513, 4097) + "-" + BitsOf(CountingBytes(maxBytes + 1), maxBytes * 8 + 1) + "-"));

  TPacketChain chain = fifo.TakeAll();
  TPacketPtr packet = chain.PopFront();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(ValidBytes(*packet), long513);
  EXPECT_EQ(packet->Data.size(), 1000u);
  EXPECT_TRUE(chain.Empty());
  TPortCounts counts;
  counters.ReadInto(counts);
  EXPECT_EQ(counts.Packets, 1u);
  EXPECT_EQ(counts.TooLongDrops, 1u);
  EXPECT_EQ(counts.QueueFullDrops, 0u);
}

// Every packet a full queue pushes out is counted, and only those: the
// packets captured less the ones dropped are the ones still queued.
TEST(PacketQueueSink, CountsEachPacketAFullQueuePushesOut) {
  constexpr int32_t extra = 7;
  TPacketFIFO fifo;
  TPortCounters counters;
  TPacketQueueSink sink(fifo, counters);
  TPacketAssembler assembler(sink);
  std::string samples = "-";
  for (int32_t index = 0; index < MaxQueuedPackets + extra; ++index) samples += "1-";

  assembler.Consume(SamplesFromText(samples));

  TPortCounts counts;
  counters.ReadInto(counts);
  EXPECT_EQ(counts.Packets, static_cast<uint64_t>(MaxQueuedPackets + extra));
  EXPECT_EQ(counts.QueueFullDrops, static_cast<uint64_t>(extra));
  EXPECT_EQ(fifo.Count(), MaxQueuedPackets);
}

// The records a full queue pushes out are filled again by later packets,
// storage and stale bytes and all: across rounds of overflowing the queue
// and draining it as a client does, with packets of changing lengths spread
// over blocks, the queue holds exactly the newest packets, in order, each
// with its own bytes and length, and every drop is counted once.
TEST(PacketQueueSink, ReusedRecordsCarryOnlyTheirOwnPacket) {
  constexpr int32_t rounds = 3;
  constexpr int32_t perRound = MaxQueuedPackets * 2 + 37;
  TPacketFIFO fifo;
  TPortCounters counters;
  TPacketQueueSink sink(fifo, counters);
  TPacketAssembler assembler(sink);
  // Packet n: n's bytes, 1 to 9 bytes long, its last byte cut to a few bits.
  auto packetOf = [](int32_t n) {
    Bytes bytes(1 + static_cast<size_t>(n * 5 % 9));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(n * 31 + i * 7 + 1);
    const size_t bits = bytes.size() * 8 - static_cast<size_t>(n % 6);
    if (bits % 8 != 0) bytes.back() &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
    return std::pair{bytes, bits};
  };
  int32_t next = 0;
  std::string text = "-";
  for (int32_t round = 0; round < rounds; ++round) {
    for (int32_t index = 0; index < perRound; ++index, ++next) {
      const auto [bytes, bits] = packetOf(next);
      text += BitsOf(bytes, bits) + (index % 50 == 49 ? "-|-" : "-");
    }
    for (const auto& block : BlocksFromText(text)) assembler.Consume(block);
    text.clear();

    const TPacketChain queued = fifo.TakeAll();
    int32_t expected = next - MaxQueuedPackets;
    for (const TPacketData& packet : queued) {
      ASSERT_LT(expected, next);
      EXPECT_EQ(ValidBytes(packet), packetOf(expected).first) << "packet " << expected;
      ++expected;
    }
    EXPECT_EQ(expected, next);
    TPortCounts counts;
    counters.ReadInto(counts);
    EXPECT_EQ(counts.Packets, static_cast<uint64_t>(next));
    EXPECT_EQ(counts.QueueFullDrops, static_cast<uint64_t>(next - (round + 1) * MaxQueuedPackets));
  }
}

}  // namespace
