#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SimTestSupport.h"

namespace simtest {
namespace {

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
  void TearDown() override { LoadSetting(nullptr); }
};

TEST_P(SimFault, OperationFailsFromItsNthCallOn) {
  const TFaultCase& c = GetParam();
  ASSERT_EQ(LoadSetting(c.Setting), "");
  uint32_t device = FindTag(InputTag0);
  c.Prepare(device);
  for (uint32_t call = 1; call <= c.FromCall + 1; ++call) {
    uint32_t status = c.Call(device);
    if (call < c.FromCall)
      EXPECT_EQ(status, 0u) << "call " << call;
    else
      EXPECT_EQ(status, c.Status) << "call " << call;
  }
}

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
                     uint32_t status = DIO_StreamOpen(d, 1);
                     DIO_StreamClose(d);
                     return status;
                   }},
        TFaultCase{"Frame", "00A5ED10,fail=frame:1167@3", 1167, 3,
                   [](uint32_t d) {
                     DIO_StreamOpen(d, 1);
                     SetClocks(d, 1e6, 0);
                   },
                   [](uint32_t d) {
                     uint16_t samples[16];
                     int32_t bytes = -1;
                     uint32_t status = DIO_StreamFrame(d, 16, samples, &bytes);
                     EXPECT_EQ(bytes, status == 0 ? 32 : 0);
                     return status;
                   }},
        TFaultCase{"Close", "00A5ED10,fail=close:6@2", 6, 2, [](uint32_t) {},
                   [](uint32_t d) {
                     DIO_StreamOpen(d, 1);
                     return DIO_StreamClose(d);
                   }}),
    [](const testing::TestParamInfo<TFaultCase>& info) { return std::string(info.param.Name); });

TEST(SimAbsentDevice, UnlistedDevicesAreNotFoundAndUnknownIndexesFail) {
  ASSERT_EQ(LoadSetting("00A5ED10"), "");
  EXPECT_EQ(FindTag(OutputTag), KAVUSB_NO_DEVICE);
  EXPECT_EQ(DIO_StreamOpen(1, 0), 55u);
  EXPECT_EQ(DIO_Write1(1, 0, 1), 55u);
  const uint8_t tag[4] = {0x10, 0xED, 0xA5, 0x00};
  EXPECT_EQ(GetDeviceByEEPROMData(0, 4, tag), 0u);
  EXPECT_EQ(GetDeviceByEEPROMData(1, 3, tag + 1), 0u);
  EXPECT_EQ(GetDeviceByEEPROMData(2, 4, tag), KAVUSB_NO_DEVICE);
  EXPECT_EQ(GetDeviceByEEPROMData(0, 0, tag), KAVUSB_NO_DEVICE);
  EXPECT_EQ(GetDeviceByEEPROMData(0, 4, nullptr), KAVUSB_NO_DEVICE);
  LoadSetting(nullptr);
}

}  // namespace
}  // namespace simtest
