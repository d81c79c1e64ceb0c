#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "sim/SimLimits.h"

namespace zelnor {

namespace simtest {
namespace {

// A reader that falls DeviceFifoSamples behind loses the oldest samples, the
// looped packets among them, as on a real device. Read clocks that give it
// this long keep the test clear of that on a loaded machine.
constexpr double ReaderSlackSeconds = 0.5;

struct TLoopCase {
  const char* Name;
  double WriteHz;
  double ReadHz;
};

void PrintTo(const TLoopCase& loop, std::ostream* out) {
  *out << loop.Name;
}

class SimLoopback : public testing::TestWithParam<TLoopCase> {
protected:
  void TearDown() override { LoadSetting(nullptr); }
};

// Writes one packet as a port server does: repeats the transfer with the
// rest until the device has taken every sample.
void WritePacket(uint32_t output, const std::vector<uint16_t>& packet) {
  size_t sent = 0;
  auto deadline = TClock::now() + std::chrono::seconds(5);
  while (sent < packet.size()) {
    ASSERT_LT(TClock::now(), deadline);
    int32_t bytes = 0;
    std::vector<uint16_t> rest(packet.begin() + static_cast<std::ptrdiff_t>(sent), packet.end());
    uint32_t status = DIO_StreamFrame(output, static_cast<uint32_t>(rest.size()), rest.data(), &bytes);
    ASSERT_TRUE(status == 0 || status == KAVUSB_STATUS_SHORT_TRANSFER) << status;
    sent += static_cast<uint32_t>(bytes) / 2;
  }
}

TEST_P(SimLoopback, EveryWrittenPacketComesBackBitExact) {
  const TLoopCase& c = GetParam();
  ASSERT_GE(DeviceFifoSamples / c.ReadHz, ReaderSlackSeconds) << "a read clock the reader may not keep up with";
  ASSERT_EQ(LoadSetting("00A5ED10,gap=4;00A5ED00,loop=00A5ED10"), "");
  uint32_t input = FindTag(InputTag0);
  uint32_t output = FindTag(OutputTag);
  ASSERT_EQ(DIO_StreamOpen(input, 1), 0u);
  ASSERT_EQ(DIO_StreamOpen(output, 0), 0u);
  ASSERT_EQ(SetClocks(input, c.ReadHz, 0), 0u);
  ASSERT_EQ(SetClocks(output, 0, c.WriteHz), 0u);

  // The input is read all along, as its port server would.
  TPacketSplitter splitter;
  std::atomic<size_t> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<uint16_t> block(512);
    while (!stop) {
      int32_t bytes = 0;
      DIO_StreamFrame(input, static_cast<uint32_t>(block.size()), block.data(), &bytes);
      splitter.Feed(block.data(), static_cast<uint32_t>(bytes) / 2);
      received = splitter.Packets().size();
    }
  });

  std::mt19937 random(7);
  std::vector<std::vector<uint16_t>> written;
  for (int i = 0; i < 40; ++i) {
    std::vector<uint16_t> packet(176);
    for (uint16_t& sample : packet) sample = static_cast<uint16_t>(random() & 1);
    WritePacket(output, packet);
    written.push_back(packet);
  }
  auto deadline = TClock::now() + std::chrono::seconds(10);
  while (received < written.size() && TClock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  reader.join();
  EXPECT_EQ(splitter.Packets(), written);

  std::vector<uint16_t> block(64);
  // Afterwards the line idles in the gap state.
  int32_t bytes = 0;
  ASSERT_EQ(DIO_StreamFrame(input, 64, block.data(), &bytes), 0u);
  for (uint16_t sample : block) EXPECT_EQ(sample, Gap);
}

INSTANTIATE_TEST_SUITE_P(Clocks, SimLoopback,
                         testing::Values(TLoopCase{"SameClock", 100000, 100000}, TLoopCase{"SlowerInput", 200000, 50000},
                                         TLoopCase{"SlowOutput", 2000, 100000}),
                         [](const testing::TestParamInfo<TLoopCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace simtest

}  // namespace zelnor
