#include "server/ports/KavUSBDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// The interface reaches the library loaded with the program, here the
// simulated one with its default devices.
TEST(KavUSBDevice, ForwardsEveryOperationToTheLoadedLibrary) {
  unsetenv("KAVUSB_SIM");
  TKavUSBDevice library;
  const uint8_t outputTag[] = {0x00, 0xED, 0xA5, 0x00};
  const uint8_t missingTag[] = {0x99, 0xED, 0xA5, 0x00};
  uint32_t output = library.GetDeviceByEEPROMData(0, outputTag);
  ASSERT_NE(output, TDioDevice::NoDevice);
  EXPECT_EQ(library.GetDeviceByEEPROMData(0, missingTag), TDioDevice::NoDevice);

  EXPECT_EQ(library.ConfigureEx(output, 7, {0xFF, 0xFF, 0xFF, 0xFF}, 3), 0u);
  double read = 0.0, write = 1e12;
  EXPECT_EQ(library.StreamSetClocks(output, read, write), 0u);
  EXPECT_LT(write, 1e12) << "the clock the library set is written back";
  EXPECT_EQ(library.StreamOpen(output, false), 0u);
  EXPECT_EQ(library.Write1(output, 3, true), 0u);
  EXPECT_EQ(library.Write1(output, 32, true), 87u);
  std::vector<uint16_t> samples(176, 1);
  int32_t bytes = -1;
  EXPECT_EQ(library.StreamFrame(output, 176, samples.data(), bytes), 0u);
  EXPECT_EQ(bytes, 2 * 176);
  EXPECT_EQ(library.ClearFIFO(output, TDioDevice::ClearStreamFIFO), 0u);
  EXPECT_EQ(library.StreamClose(output), 0u);
  EXPECT_EQ(library.StreamClose(output), 21u);
}

}  // namespace
