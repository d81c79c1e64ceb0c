/*
 * Checks the scripted test device: it finds a device only by the four tag bytes it was given,
 * answers each operation with its queued statuses before the default one, fills a frame with
 * scripted samples or records the samples offered to it, and waits a short time on a frame with
 * nothing scripted.
 */
#include "support/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace zelnor;

namespace {

using TOp = TScriptedDevice::TOp;

TEST(ScriptedDevice, FindsDevicesByTheirTagBytes) {
  TScriptedDevice device;
  // The tag matches only at offset 0, and only when the four bytes are the number's bytes lowest
  // first: 0x00A5ED11 gives 11 ED A5 00.
  device.AddDevice(0x00A5ED11, 3);
  const uint8_t tag[] = {0x11, 0xED, 0xA5, 0x00};
  const uint8_t other[] = {0x12, 0xED, 0xA5, 0x00};
  EXPECT_EQ(device.GetDeviceByEEPROMData(0, tag), 3u);
  EXPECT_EQ(device.GetDeviceByEEPROMData(0, other), TDioDevice::NoDevice);
  EXPECT_EQ(device.GetDeviceByEEPROMData(4, tag), TDioDevice::NoDevice);
}

TEST(ScriptedDevice, PlaysQueuedStatusesBeforeTheDefault) {
  TScriptedDevice device;
  device.SetDefaultStatus(TOp::Open, 31);
  device.QueueStatus(TOp::Open, 0);
  EXPECT_EQ(device.StreamOpen(1, true), 0u);
  EXPECT_EQ(device.StreamOpen(1, false), 31u);
  // Clear has no status set or queued for it, and it still answers 0.
  EXPECT_EQ(device.ClearFIFO(1, 5), 0u);
  auto opens = device.Calls(TOp::Open);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_TRUE(opens[0].Flag);
  EXPECT_FALSE(opens[1].Flag);
}

TEST(ScriptedDevice, FramesDeliverScriptedSamplesAndRecordOfferedOnes) {
  TScriptedDevice device;
  device.QueueInput("G0110G", 38);
  device.QueueFrame({.Status = 0, .Samples = {}, .BytesTransferred = 100});
  std::vector<uint16_t> buffer(4, 0xFFFF);
  int32_t transferred = -1;
  // The queued input answers with the status 38 given to QueueInput and moves 8 bytes, which is
  // four 16-bit samples.
  EXPECT_EQ(device.StreamFrame(2, 4, buffer.data(), transferred), 38u);
  EXPECT_EQ(transferred, 8);
  EXPECT_EQ(buffer, (std::vector<uint16_t>{0x100, 0, 1, 1}));

  std::vector<uint16_t> output{1, 0, 1};
  // The second frame scripts no samples, so the three values offered are recorded instead of the
  // buffer being filled.
  EXPECT_EQ(device.StreamFrame(2, 3, output.data(), transferred), 0u);
  EXPECT_EQ(transferred, 100);
  EXPECT_EQ(device.Calls(TOp::Frame).back().Samples, output);
  EXPECT_TRUE(device.FramesPlayed());
}

TEST(ScriptedDevice, UnscriptedFrameWaitsBrieflyThenMovesNothing) {
  TScriptedDevice device;
  device.SetDefaultStatus(TOp::Frame, 0);
  std::vector<uint16_t> buffer(8);
  int32_t transferred = -1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device.StreamFrame(0, 8, buffer.data(), transferred), 0u);
  // The bound is one millisecond under IdleFrameWaitMs, which leaves room for a slightly short
  // reading of the clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(TScriptedDevice::IdleFrameWaitMs - 1));
  EXPECT_EQ(transferred, 0);

}

}  // namespace
