// The setting's replay item in a build without a pcap reader (the Windows
// builds): refused like any other bad item, with the reason.
#include <gtest/gtest.h>

#include "sim/SimConfig.h"

using namespace zelnor;

namespace {

TEST(SimReplayUnavailable, ReplayIsRefusedNamingTheDeviceAndTheReason) {
  TSimSetting setting = ParseSimSetting("00A5ED10,replay=session.pcap;00A5ED00");
  ASSERT_EQ(setting.Error, "");
  LoadReplayRecordings(setting);
  EXPECT_EQ(setting.Error,
            "device 00A5ED10: \"replay=session.pcap\": replay is not available in this build (it was built without "
            "libpcap)");
  EXPECT_TRUE(setting.Devices.empty());

  TSimSetting withoutReplay = ParseSimSetting("00A5ED10;00A5ED00,loop=00A5ED10");
  LoadReplayRecordings(withoutReplay);
  EXPECT_EQ(withoutReplay.Error, "");
  EXPECT_EQ(withoutReplay.Devices.size(), 2u);
}

}  // namespace
