// The device library as the server loads it: here the simulated one, and
// files that are missing or lack a function. Built for Linux and, run under
// Wine, for Windows, where the simulated KavUSB.dll lies beside the program.
#include "server/ports/KavUSBDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace zelnor;

namespace {

#ifdef _WIN32
const std::string SimulatedLibrary = "KavUSB.dll";
const std::string MissingLibrary = "NoSuchDeviceLibrary.dll";
#else
const std::string SimulatedLibrary = "libKavUSB.so";
const std::string MissingLibrary = "libNoSuchDeviceLibrary.so";
#endif

void UseDefaultSimulatedDevices() {
#ifdef _WIN32
  _putenv_s("KAVUSB_SIM", "");
#else
  unsetenv("KAVUSB_SIM");
#endif
}

constexpr uint8_t OutputTag[] = {0x00, 0xED, 0xA5, 0x00};

// The interface reaches the library loaded with the program, here the
// simulated one with its default devices.
TEST(KavUSBDevice, ForwardsEveryOperationToTheLoadedLibrary) {
  UseDefaultSimulatedDevices();
  TKavUSBDevice library;
  EXPECT_EQ(library.Problem(), "");
  const uint8_t missingTag[] = {0x99, 0xED, 0xA5, 0x00};
  uint32_t output = library.GetDeviceByEEPROMData(0, OutputTag);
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

// A file that does not load is passed over for the next one.
TEST(KavUSBDevice, TheFirstFileThatLoadsIsUsed) {
  UseDefaultSimulatedDevices();
  TKavUSBDevice library({MissingLibrary, SimulatedLibrary});
  EXPECT_EQ(library.Problem(), "");
  EXPECT_NE(library.GetDeviceByEEPROMData(0, OutputTag), TDioDevice::NoDevice);
}

struct TBrokenLibrary {
  const char* Name;
  std::vector<std::string> Files;
  std::string Problem;
};

class KavUSBDeviceWithout : public testing::TestWithParam<TBrokenLibrary> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, KavUSBDeviceWithout,
    testing::Values(
        TBrokenLibrary{"Library", {MissingLibrary}, "no device library could be loaded (" + MissingLibrary + ": "},
        TBrokenLibrary{"OneFunction", {PARTIAL_DEVICE_LIBRARY},
                       "the device library " PARTIAL_DEVICE_LIBRARY " has no function DIO_StreamFrame"}),
    [](const auto& info) { return info.param.Name; });

// One line names what is missing; nothing of the library is used, and every
// call answers as if no device were attached.
TEST_P(KavUSBDeviceWithout, NamesWhatIsMissingAndAnswersAsWithNoDevice) {
  TKavUSBDevice library(GetParam().Files);
  EXPECT_EQ(library.Problem().rfind(GetParam().Problem, 0), 0u) << library.Problem();
  EXPECT_NE(library.Problem().find("every port answers as with no device"), std::string::npos);
  EXPECT_EQ(library.Problem().find('\n'), std::string::npos);

  constexpr uint32_t NotFound = 2;
  EXPECT_EQ(library.GetDeviceByEEPROMData(0, OutputTag), TDioDevice::NoDevice);
  EXPECT_EQ(library.ConfigureEx(0, 7, {0, 0, 0, 0}, 0), NotFound);
  double read = 1000.0, write = 1000.0;
  EXPECT_EQ(library.StreamSetClocks(0, read, write), NotFound);
  EXPECT_EQ(library.StreamOpen(0, true), NotFound);
  uint16_t samples[4] = {};
  int32_t bytes = -1;
  EXPECT_EQ(library.StreamFrame(0, 4, samples, bytes), NotFound);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(library.StreamClose(0), NotFound);
  EXPECT_EQ(library.Write1(0, 3, true), NotFound);
  EXPECT_EQ(library.ClearFIFO(0, TDioDevice::ClearStreamFIFO), NotFound);
}

}  // namespace
