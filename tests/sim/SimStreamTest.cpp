// The simulated devices in time: sample rates, bounded transfers, the device
// FIFO and the packet pattern, through the library's C functions.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "sim/SimLimits.h"

namespace zelnor {

namespace simtest {
namespace {

// Generous bounds for a loaded machine; the library itself aims at 100 ms.
constexpr double FrameTimeoutSeconds = 0.100;
constexpr double LateWakeSlackSeconds = 0.150;
// The goal is a few percent; the bound leaves room for a loaded machine.
constexpr double RateTolerance = 0.10;

class SimStream : public testing::Test {
protected:
  void TearDown() override { LoadSetting(nullptr); }

  // Loads setting and opens the device with tag for reading or writing.
  uint32_t OpenDevice(const char* setting, uint32_t tag, bool isRead) {
    EXPECT_EQ(LoadSetting(setting), "");
    uint32_t device = FindTag(tag);
    EXPECT_NE(device, KAVUSB_NO_DEVICE);
    EXPECT_EQ(DIO_StreamOpen(device, isRead ? 1 : 0), 0u);
    return device;
  }
};

TEST_F(SimStream, InputDeliversNumberedCheckedPacketsAtTheReadClock) {
  constexpr double Hz = 100000;
  uint32_t device = OpenDevice("00A5ED10", InputTag0, true);
  auto start = TClock::now();
  ASSERT_EQ(SetClocks(device, Hz, 0), 0u);
  TPacketSplitter splitter;
  std::vector<uint16_t> block(1000);
  uint64_t samples = 0;
  // The last transfer saw the clock at some moment between these two.
  double beforeLast = 0, afterLast = 0;
  while (afterLast < 1.0) {
    beforeLast = SecondsSince(start);
    int32_t bytes = 0;
    uint32_t status = DIO_StreamFrame(device, static_cast<uint32_t>(block.size()), block.data(), &bytes);
    afterLast = SecondsSince(start);
    ASSERT_TRUE(status == 0 || status == KAVUSB_STATUS_SHORT_TRANSFER) << status;
    samples += static_cast<uint32_t>(bytes) / 2;
    splitter.Feed(block.data(), static_cast<uint32_t>(bytes) / 2);
  }
  EXPECT_GE(samples, Hz * beforeLast * (1 - RateTolerance) - block.size());
  EXPECT_LE(samples, Hz * afterLast * (1 + RateTolerance));

  // Reading kept up, so every packet is there, in order and intact.
  const auto& packets = splitter.Packets();
  ASSERT_GT(packets.size(), 400u);
  for (uint32_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].size(), 176u) << "packet " << i;
    ASSERT_EQ(PackBits(packets[i]), DocumentedPacket(i, 176)) << "packet " << i;
  }
}

TEST_F(SimStream, PacketShapeFollowsBitsAndGap) {
  struct TShape {
    const char* Setting;
    uint32_t Bits;
    uint32_t Gap;
  };
  for (TShape shape : {TShape{"00A5ED10,bits=12,gap=3", 12, 3}, TShape{"00A5ED10,bits=61,gap=1", 61, 1},
                       TShape{"00A5ED10,bits=40", 40, 16}}) {
    SCOPED_TRACE(shape.Setting);
    uint32_t device = OpenDevice(shape.Setting, InputTag0, true);
    ASSERT_EQ(SetClocks(device, 1e6, 0), 0u);
    const uint32_t period = shape.Bits + shape.Gap;
    std::vector<uint16_t> block(period * 20);
    int32_t bytes = 0;
    ASSERT_EQ(DIO_StreamFrame(device, static_cast<uint32_t>(block.size()), block.data(), &bytes), 0u);
    // The stream opens with the gap of packet 0.
    for (uint32_t i = 0; i < shape.Gap; ++i) ASSERT_EQ(block[i], Gap) << i;
    TPacketSplitter splitter;
    splitter.Feed(block.data(), block.size());
    ASSERT_EQ(splitter.Packets().size(), 19u);
    for (uint32_t i = 0; i < 19; ++i) EXPECT_EQ(PackBits(splitter.Packets()[i]), DocumentedPacket(i, shape.Bits));
  }
}

TEST_F(SimStream, OutputTakesSamplesAtTheWriteClock) {
  // At this clock the output FIFO lasts long enough that a writer a loaded
  // machine keeps waiting never lets it run dry, which would lose clock time.
  constexpr double Hz = 5000;
  ASSERT_GE(OutputFifoSamples / Hz, 0.5);
  uint32_t device = OpenDevice("00A5ED00", OutputTag, false);
  ASSERT_EQ(SetClocks(device, 0, Hz), 0u);
  // A transfer cut short at its time-out (status 38) ends with the FIFO
  // full, so the samples taken by then are those the clock has sent plus a
  // full FIFO; between two such marks only the clock decides. The device
  // counts at some moment from the time-out on until the call returns.
  struct TMark {
    double Counted;  // earliest moment the device may have counted
    double Returned;
    uint64_t Taken;
  };
  constexpr double TimeoutSeconds = FrameTimeoutMs / 1000.0;
  std::vector<uint16_t> block(1000, 1);
  auto start = TClock::now();
  std::optional<TMark> first, last;
  uint64_t taken = 0;
  while (SecondsSince(start) < 1.2) {
    double called = SecondsSince(start);
    int32_t bytes = 0;
    uint32_t status = DIO_StreamFrame(device, static_cast<uint32_t>(block.size()), block.data(), &bytes);
    ASSERT_TRUE(status == 0 || status == KAVUSB_STATUS_SHORT_TRANSFER) << status;
    taken += static_cast<uint32_t>(bytes) / 2;
    if (status != KAVUSB_STATUS_SHORT_TRANSFER || called < 0.2) continue;
    last = TMark{called + TimeoutSeconds, SecondsSince(start), taken};
    if (!first) first = last;
  }
  ASSERT_TRUE(first && last && last->Taken > first->Taken) << "too few transfers cut short";
  double shortest = last->Counted - first->Returned;
  double longest = last->Returned - first->Counted;
  double samples = static_cast<double>(last->Taken - first->Taken);
  EXPECT_GE(samples, Hz * shortest * (1 - RateTolerance));
  EXPECT_LE(samples, Hz * longest * (1 + RateTolerance));
}

struct TShortCase {
  const char* Name;
  const char* Setting;
  uint32_t Tag;
  bool IsRead;
  double Hz;
  uint32_t FramePoints;
  bool MovesSome;
};

class SimShortTransfer : public SimStream, public testing::WithParamInterface<TShortCase> {};

TEST_P(SimShortTransfer, ReturnsWithinTheBoundWithStatus38) {
  const TShortCase& c = GetParam();
  uint32_t device = OpenDevice(c.Setting, c.Tag, c.IsRead);
  ASSERT_EQ(c.IsRead ? SetClocks(device, c.Hz, 0) : SetClocks(device, 0, c.Hz), 0u);
  std::vector<uint16_t> samples(c.FramePoints, 1);
  int32_t bytes = -1;
  auto start = TClock::now();
  EXPECT_EQ(DIO_StreamFrame(device, c.FramePoints, samples.data(), &bytes), KAVUSB_STATUS_SHORT_TRANSFER);
  double elapsed = SecondsSince(start);
  EXPECT_GE(elapsed, FrameTimeoutSeconds * 0.95);
  EXPECT_LE(elapsed, FrameTimeoutSeconds + LateWakeSlackSeconds);
  EXPECT_LT(bytes, static_cast<int32_t>(2 * c.FramePoints));
  if (c.MovesSome)
    EXPECT_GT(bytes, 0);
  else
    EXPECT_EQ(bytes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimShortTransfer,
    testing::Values(TShortCase{"InputAtZeroHz", "00A5ED10", InputTag0, true, 0, 256, false},
                    TShortCase{"OutputAtZeroHz", "00A5ED00", OutputTag, false, 0, 176, false},
                    TShortCase{"SlowInput", "00A5ED10", InputTag0, true, 1000, 1000, true},
                    TShortCase{"SlowOutput", "00A5ED00", OutputTag, false, 1000, 10000, true}),
    [](const testing::TestParamInfo<TShortCase>& info) { return std::string(info.param.Name); });

TEST_F(SimStream, ClearEmptiesTheInputFIFO) {
  constexpr double Hz = 1000;
  uint32_t device = OpenDevice("00A5ED10", InputTag0, true);
  ASSERT_EQ(SetClocks(device, Hz, 0), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // about 400 samples pile up
  EXPECT_EQ(KavUSB_ClearFIFO(device, 4), 87u);
  auto cleared = TClock::now();
  ASSERT_EQ(KavUSB_ClearFIFO(device, KAVUSB_CLEAR_STREAM_FIFO), 0u);
  // Only what the clock made after the clear comes out.
  std::vector<uint16_t> block(1000);
  int32_t bytes = 0;
  EXPECT_EQ(DIO_StreamFrame(device, 1000, block.data(), &bytes), KAVUSB_STATUS_SHORT_TRANSFER);
  EXPECT_LE(bytes / 2, Hz * SecondsSince(cleared) + 1);
}

TEST_F(SimStream, FullFIFOLosesTheOldestSamples) {
  uint32_t device = OpenDevice("00A5ED10", InputTag0, true);
  ASSERT_EQ(SetClocks(device, 1e6, 0), 0u);
  // 300 ms at 1 MHz is far more than the FIFO holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<uint16_t> block(65536);
  int32_t bytes = 0;
  ASSERT_EQ(DIO_StreamFrame(device, static_cast<uint32_t>(block.size()), block.data(), &bytes), 0u);
  TPacketSplitter splitter;
  splitter.Feed(block.data(), block.size());
  const auto& packets = splitter.Packets();
  ASSERT_GT(packets.size(), 300u);
  uint32_t first = SequenceOf(PackBits(packets[0]));
  EXPECT_GT(first, 1000u) << "the oldest packets should be gone";
  for (uint32_t i = 0; i < packets.size(); ++i) ASSERT_EQ(PackBits(packets[i]), DocumentedPacket(first + i, 176));
}

// Transfers of all sizes, some while samples pile up in the FIFO and some
// once it is empty, read one unbroken stream: what a transfer takes from
// the FIFO and what it is given fresh follow each other in order.
TEST_F(SimStream, TransfersOfEverySizeReadOneUnbrokenStream) {
  uint32_t device = OpenDevice("00A5ED10", InputTag0, true);
  ASSERT_EQ(SetClocks(device, 1e6, 0), 0u);
  TPacketSplitter splitter;
  std::vector<uint16_t> block(40000);
  const uint32_t sizes[] = {1, 97, 4095, 4097, 176, 30000, 5, 12000};
  for (uint32_t round = 0; round < 24; ++round) {
    // A pause lets about 5000 samples pile up, less than the FIFO holds.
    if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t size = sizes[round % std::size(sizes)];
    int32_t bytes = 0;
    ASSERT_EQ(DIO_StreamFrame(device, size, block.data(), &bytes), 0u);
    ASSERT_EQ(static_cast<uint32_t>(bytes), 2 * size);
    splitter.Feed(block.data(), size);
  }
  const auto& packets = splitter.Packets();
  ASSERT_GT(packets.size(), 500u);
  for (uint32_t i = 0; i < packets.size(); ++i) ASSERT_EQ(PackBits(packets[i]), DocumentedPacket(i, 176)) << i;
}

TEST_F(SimStream, StreamsAreUsableOnlyWhileOpen) {
  ASSERT_EQ(LoadSetting("00A5ED10"), "");
  uint32_t device = FindTag(InputTag0);
  uint16_t sample = 0;
  int32_t bytes = -1;
  EXPECT_EQ(DIO_StreamFrame(device, 1, &sample, &bytes), 21u);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(DIO_StreamClose(device), 21u);
  EXPECT_EQ(DIO_StreamOpen(device, 1), 0u);
  EXPECT_EQ(DIO_StreamOpen(device, 1), 170u);
  EXPECT_EQ(DIO_StreamClose(device), 0u);
  EXPECT_EQ(DIO_StreamFrame(device, 1, &sample, &bytes), 21u);
}

TEST_F(SimStream, ClocksAreCheckedAndCutToTheMaximum) {
  ASSERT_EQ(LoadSetting("00A5ED10"), "");
  uint32_t device = FindTag(InputTag0);
  double read = 1e9, write = 5;
  EXPECT_EQ(DIO_StreamSetClocks(device, &read, &write), 0u);
  EXPECT_EQ(read, 40e6);
  EXPECT_EQ(write, 5);
  read = -1;
  EXPECT_EQ(DIO_StreamSetClocks(device, &read, &write), 87u);
  EXPECT_EQ(DIO_StreamSetClocks(device, nullptr, &write), 87u);
}

// Idle waiting, not polling: three inputs read at a modest clock cost little
// processor time.
TEST_F(SimStream, ReadingThreeInputsLeavesTheProcessorIdle) {
  ASSERT_EQ(LoadSetting(nullptr), "");
  std::vector<uint32_t> devices = {FindTag(InputTag0), FindTag(InputTag1), FindTag(InputTag2)};
  for (uint32_t device : devices) {
    ASSERT_EQ(DIO_StreamOpen(device, 1), 0u);
    ASSERT_EQ(SetClocks(device, 100000, 0), 0u);
  }
  auto cpuSeconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  double cpuBefore = cpuSeconds();
  auto start = TClock::now();
  std::vector<std::thread> readers;
  for (uint32_t device : devices)
    readers.emplace_back([device, start] {
      std::vector<uint16_t> block(256);
      while (SecondsSince(start) < 1.0) {
        int32_t bytes = 0;
        DIO_StreamFrame(device, 256, block.data(), &bytes);
      }
    });
  for (auto& reader : readers) reader.join();
  EXPECT_LT(cpuSeconds() - cpuBefore, 0.3 * SecondsSince(start));
}

}  // namespace
}  // namespace simtest

}  // namespace zelnor
