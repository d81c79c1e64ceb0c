/*
 * Drives the simulated device layer through setting strings loaded with LoadSetting and checks the
 * faults they inject. The faults covered are an operation failing with a set status from a given
 * call on, a refused clock value, absent devices and indexes, and a device that unplugs or plugs
 * in after a delay. Each test asserts that loading its setting returns an empty string and ends by
 * loading nullptr, so later tests start without faults. The parameterized table pairs each setting
 * with a Prepare step run once and a Call whose status is checked on each repetition.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SimTestSupport.h"

namespace zelnor {

namespace simtest {
namespace {

// Status is the code the faulted operation returns, and FromCall is the first call, counted from
// one, that returns it.
struct TFaultCase {
  const char* Name;
  const char* Setting;
  uint32_t Status;
  uint32_t FromCall;
  // Prepares the device once, then makes one call of the failing operation.
  std::function<void(uint32_t)> Prepare;
  std::function<uint32_t(uint32_t)> Call;
};

class SimFault : public testing::TestWithParam<TFaultCase> {
protected:
  // Clears the setting after every case, so a fault cannot carry into the next test.
  void TearDown() override { LoadSetting(nullptr); }
};

TEST_P(SimFault, OperationFailsFromItsNthCallOn) {
  const TFaultCase& c = GetParam();
  ASSERT_EQ(LoadSetting(c.Setting), "");
  uint32_t device = FindTag(InputTag0);
  c.Prepare(device);
  // Runs one call past FromCall to show that the fault persists. For Clocks, with FromCall 2, call
  // 1 gives 0 and calls 2 and 3 give 1167.
  for (uint32_t call = 1; call <= c.FromCall + 1; ++call) {
    uint32_t status = c.Call(device);
    if (call < c.FromCall)
      EXPECT_EQ(status, 0u) << "call " << call;
    else
      EXPECT_EQ(status, c.Status) << "call " << call;
  }
}

// Kept at namespace scope so the capture-less Configure lambda can pass their addresses.
const uint8_t Mask = 7, Data[4] = {0xFF, 0xFF, 0xFF, 0xFF}, Tristate = 3;

INSTANTIATE_TEST_SUITE_P(
    Table, SimFault,
    testing::Values(
        TFaultCase{"Configure", "00A5ED10,fail=configure:31", 31, 1, [](uint32_t) {},
                   [](uint32_t d) { return DIO_ConfigureEx(d, &Mask, Data, &Tristate); }},
        TFaultCase{"Clocks", "00A5ED10,fail=clocks:1167@2", 1167, 2, [](uint32_t) {},
                   [](uint32_t d) { return SetClocks(d, 0, 0); }},
        TFaultCase{"Open", "00A5ED10,fail=open:5@3", 5, 3, [](uint32_t) {},
                   [](uint32_t d) {
                     // Closes right after opening, so every call opens a closed stream again.
                     uint32_t status = DIO_StreamOpen(d, 1);
                     DIO_StreamClose(d);
                     return status;
                   }},
        TFaultCase{"Frame", "00A5ED10,fail=frame:1167@3", 1167, 3,
                   [](uint32_t d) {
                     // Opened and clocked once, so each Call only reads frames.
                     DIO_StreamOpen(d, 1);
                     SetClocks(d, 1e6, 0);
                   },
                   [](uint32_t d) {
                     uint16_t samples[16];
                     int32_t bytes = -1;
                     uint32_t status = DIO_StreamFrame(d, 16, samples, &bytes);
                     // Sixteen two-byte samples make 32 bytes on success; a failed frame reports
                     // none.
                     EXPECT_EQ(bytes, status == 0 ? 32 : 0);
                     return status;
                   }},
        TFaultCase{"Close", "00A5ED10,fail=close:6@2", 6, 2, [](uint32_t) {},
                   [](uint32_t d) {
                     // Opens first so that Close always has a stream to end; only Close's status
                     // is checked.
                     DIO_StreamOpen(d, 1);
                     return DIO_StreamClose(d);
                   }}),
    [](const testing::TestParamInfo<TFaultCase>& info) { return std::string(info.param.Name); });

// The refused clock, for either direction, is refused each time and the
// device keeps the clocks it had: what it made at the old clock still comes.
TEST(SimRefusedClock, IsRefusedEveryTimeAndTheOldClocksStay) {
  ASSERT_EQ(LoadSetting("00A5ED10,refuse=clock:12345"), "");
  const uint32_t device = FindTag(InputTag0);
  ASSERT_EQ(DIO_StreamOpen(device, 1), 0u);
  EXPECT_EQ(SetClocks(device, 1e6, 0), 0u);
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(SetClocks(device, 12345, 0), 87u);
    EXPECT_EQ(SetClocks(device, 0, 12345), 87u);
  }
  uint16_t samples[16];
  int32_t bytes = -1;
  EXPECT_EQ(DIO_StreamFrame(device, 16, samples, &bytes), 0u);
  EXPECT_EQ(bytes, 32) << "still at 1 MHz";
  // A value one above the refused one is accepted, so only the exact value is refused.
  EXPECT_EQ(SetClocks(device, 12346, 0), 0u);
  DIO_StreamClose(device);
  LoadSetting(nullptr);
}

TEST(SimAbsentDevice, UnlistedDevicesAreNotFoundAndUnknownIndexesFail) {
  ASSERT_EQ(LoadSetting("00A5ED10"), "");
  EXPECT_EQ(FindTag(OutputTag), KAVUSB_NO_DEVICE);
  // A one-device setting leaves index 1 unlisted, so calls on it give 55.
  EXPECT_EQ(DIO_StreamOpen(1, 0), 55u);
  EXPECT_EQ(DIO_Write1(1, 0, 1), 55u);
  const uint8_t tag[4] = {0x10, 0xED, 0xA5, 0x00};
  // Device 0 is also found at offset 1 with the last three tag bytes. A four-byte lookup at offset
  // 2, a zero length or a null pointer finds nothing.
  EXPECT_EQ(GetDeviceByEEPROMData(0, 4, tag), 0u);
  EXPECT_EQ(GetDeviceByEEPROMData(1, 3, tag + 1), 0u);
  EXPECT_EQ(GetDeviceByEEPROMData(2, 4, tag), KAVUSB_NO_DEVICE);
  EXPECT_EQ(GetDeviceByEEPROMData(0, 0, tag), KAVUSB_NO_DEVICE);
  EXPECT_EQ(GetDeviceByEEPROMData(0, 4, nullptr), KAVUSB_NO_DEVICE);
  LoadSetting(nullptr);
}

constexpr uint32_t VanishedStatus = 1167;
constexpr uint32_t NoSuchIndex = 55;

// Reads one frame of 16 samples; the status.
uint32_t ReadFrame(uint32_t device) {
  uint16_t samples[16];
  int32_t bytes = 0;
  return DIO_StreamFrame(device, 16, samples, &bytes);
}

uint32_t OpenInput(uint32_t device) {
  uint32_t status = DIO_StreamOpen(device, 1);
  // Sets the 1 MHz clock only when the open succeeded, and returns the first nonzero status.
  return status != 0 ? status : SetClocks(device, 1e6, 0);
}

// After N transfers the device vanishes for the time given: its calls fail
// as an unplugged device's do and it cannot be found; then it is back, fresh,
// at its other index, and drops out again after N more.
TEST(SimUnplug, DropsOutAfterNTransfersAndComesBackElsewhere) {
  ASSERT_EQ(LoadSetting("00A5ED11;00A5ED10,unplug=after:3,for:300"), "");
  uint32_t home = FindTag(InputTag0);
  // The second listed device, which carries the unplug fault, starts at index 1.
  ASSERT_EQ(home, 1u);
  ASSERT_EQ(OpenInput(home), 0u);
  for (int transfer = 1; transfer <= 3; ++transfer) EXPECT_EQ(ReadFrame(home), 0u) << transfer;
  const TClock::time_point gone = TClock::now();
  EXPECT_EQ(ReadFrame(home), VanishedStatus);
  EXPECT_EQ(DIO_StreamClose(home), VanishedStatus);
  EXPECT_EQ(FindTag(InputTag0), KAVUSB_NO_DEVICE);
  EXPECT_EQ(FindTag(InputTag1), 0u) << "the other device stays";

  uint32_t back = KAVUSB_NO_DEVICE;
  while (back == KAVUSB_NO_DEVICE && SecondsSince(gone) < 10) back = FindTag(InputTag0);
  EXPECT_GE(SecondsSince(gone), 0.3);
  EXPECT_EQ(back, 3u) << "listed second of two, back at the other index";
  EXPECT_EQ(ReadFrame(home), NoSuchIndex);
  // Read on the new index before its stream is reopened, the frame gives 21.
  EXPECT_EQ(ReadFrame(back), 21u) << "its stream was not kept";
  ASSERT_EQ(OpenInput(back), 0u);
  for (int transfer = 1; transfer <= 3; ++transfer) EXPECT_EQ(ReadFrame(back), 0u) << transfer;
  EXPECT_EQ(ReadFrame(back), VanishedStatus);
  LoadSetting(nullptr);
}

TEST(SimPlug, AbsentUntilPluggedIn) {
  // Taken before loading, so the 0.3-second lower bound holds however long loading takes.
  const TClock::time_point start = TClock::now();
  ASSERT_EQ(LoadSetting("00A5ED10,plug=after:300"), "");
  EXPECT_EQ(FindTag(InputTag0), KAVUSB_NO_DEVICE);
  EXPECT_EQ(DIO_StreamOpen(0, 1), VanishedStatus);
  uint32_t found = KAVUSB_NO_DEVICE;
  while (found == KAVUSB_NO_DEVICE && SecondsSince(start) < 10) found = FindTag(InputTag0);
  EXPECT_GE(SecondsSince(start), 0.3);
  EXPECT_EQ(found, 0u) << "plugged in late, at its own index";
  EXPECT_EQ(OpenInput(found), 0u);
  LoadSetting(nullptr);
}

}  // namespace
}  // namespace simtest

}  // namespace zelnor
