#include "server/app/ServerOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace zelnor;

namespace {

using TAction = TServerOptions::TAction;

TServerOptions Parse(const std::vector<std::string_view>& arguments) { return ParseServerOptions(arguments); }

TEST(ServerOptionsTest, NoArgumentsRunWithEveryDefault) {
  const TServerOptions options = Parse({});
  EXPECT_EQ(options.Action, TAction::Run);
  EXPECT_FALSE(options.PrintStatus);
  EXPECT_FALSE(options.Headless);
  EXPECT_FALSE(options.NoDeviceRecovery);
  EXPECT_FALSE(options.ListenAddress);
  EXPECT_FALSE(options.MetricsAddress);
  EXPECT_FALSE(options.MaxConnections);
  EXPECT_FALSE(options.DeviceRetryIntervalMs);
}

TEST(ServerOptionsTest, EveryOptionInBothSpellings) {
  const TServerOptions separate =
      Parse({"--status", "--headless", "--no-device-recovery", "--listen", "host.example", "--metrics",
             "127.0.0.1:9464", "--max-connections", "64", "--device-retry-interval", "250"});
  const TServerOptions joined = Parse({"--status", "--headless", "--no-device-recovery", "--listen=host.example",
                                       "--metrics=127.0.0.1:9464", "--max-connections=64",
                                       "--device-retry-interval=250"});
  for (const TServerOptions& options : {separate, joined}) {
    EXPECT_EQ(options.Action, TAction::Run) << options.Error;
    EXPECT_TRUE(options.PrintStatus);
    EXPECT_TRUE(options.Headless);
    EXPECT_TRUE(options.NoDeviceRecovery);
    EXPECT_EQ(options.ListenAddress, "host.example");
    EXPECT_EQ(options.MetricsAddress, "127.0.0.1:9464");
    EXPECT_EQ(options.MaxConnections, 64u);
    EXPECT_EQ(options.DeviceRetryIntervalMs, 250u);
  }
}

TEST(ServerOptionsTest, ValuesAreTakenAsTheyStand) {
  // An empty address is the address resolver's to refuse; a value that
  // looks like an option is still the value; a later value replaces an
  // earlier one; leading zeros are decimal.
  EXPECT_EQ(Parse({"--listen="}).ListenAddress, "");
  EXPECT_EQ(Parse({"--listen", "--headless"}).ListenAddress, "--headless");
  EXPECT_EQ(Parse({"--listen", "a", "--listen=b"}).ListenAddress, "b");
  EXPECT_EQ(Parse({"--max-connections", "010"}).MaxConnections, 10u);
  EXPECT_EQ(Parse({"--max-connections=1", "--max-connections=16777216"}).MaxConnections, 16777216u);
  EXPECT_EQ(Parse({"--device-retry-interval=10"}).DeviceRetryIntervalMs, 10u);
  EXPECT_EQ(Parse({"--device-retry-interval=3600000"}).DeviceRetryIntervalMs, 3600000u);
}

TEST(ServerOptionsTest, HelpAndVersionWinOverAnyOtherArgument) {
  EXPECT_EQ(Parse({"--help"}).Action, TAction::Help);
  EXPECT_EQ(Parse({"-h", "--frobnicate"}).Action, TAction::Help);
  EXPECT_EQ(Parse({"--frobnicate", "--help"}).Action, TAction::Help);
  EXPECT_EQ(Parse({"--max-connections=0", "--version"}).Action, TAction::Version);
  EXPECT_EQ(Parse({"--version", "--help"}).Action, TAction::Version);
}

struct TRefusal {
  const char* Name;
  std::vector<std::string_view> Arguments;
  std::string Error;
};

class ServerOptionsRefusalTest : public testing::TestWithParam<TRefusal> {};

TEST_P(ServerOptionsRefusalTest, SaysWhy) {
  const TServerOptions options = Parse(GetParam().Arguments);
  EXPECT_EQ(options.Action, TAction::Error);
  EXPECT_EQ(options.Error, GetParam().Error);
}

const std::string ConnectionsNeed = "option '--max-connections' needs a whole number from 1 to 16777216";
const std::string IntervalNeeds = "option '--device-retry-interval' needs a whole number from 10 to 3600000";

INSTANTIATE_TEST_SUITE_P(
    Arguments, ServerOptionsRefusalTest,
    testing::Values(
        TRefusal{"UnknownOption", {"--frobnicate"}, "unknown option '--frobnicate'"},
        TRefusal{"UnknownShortOption", {"--headless", "-x"}, "unknown option '-x'"},
        TRefusal{"ValueToAFlag", {"--status=", "--headless"}, "unexpected argument ''"},
        TRefusal{"Positional", {"extra"}, "unexpected argument 'extra'"},
        TRefusal{"ListenWithoutAddress", {"--listen"}, "option '--listen' needs an address"},
        TRefusal{"MetricsWithoutAddress", {"--metrics"}, "option '--metrics' needs ADDRESS:PORT"},
        TRefusal{"MetricsTwice", {"--metrics", "a:1", "--metrics=b:2"}, "option '--metrics' given more than once"},
        TRefusal{"ConnectionsMissing", {"--max-connections"}, ConnectionsNeed},
        TRefusal{"ConnectionsEmpty", {"--max-connections="}, ConnectionsNeed},
        TRefusal{"ConnectionsZero", {"--max-connections", "0"}, ConnectionsNeed},
        TRefusal{"ConnectionsAboveMost", {"--max-connections=16777217"}, ConnectionsNeed},
        TRefusal{"ConnectionsNotANumber", {"--max-connections=12x"}, ConnectionsNeed},
        TRefusal{"ConnectionsHexadecimal", {"--max-connections=0x10"}, ConnectionsNeed},
        TRefusal{"ConnectionsNegative", {"--max-connections=-1"}, ConnectionsNeed},
        TRefusal{"ConnectionsSigned", {"--max-connections=+5"}, ConnectionsNeed},
        TRefusal{"ConnectionsBeyond64Bits", {"--max-connections=18446744073709551617"}, ConnectionsNeed},
        TRefusal{"ConnectionsLaterRefused", {"--max-connections=5", "--max-connections=0"}, ConnectionsNeed},
        TRefusal{"IntervalMissing", {"--device-retry-interval"}, IntervalNeeds},
        TRefusal{"IntervalBelowLeast", {"--device-retry-interval", "9"}, IntervalNeeds},
        TRefusal{"IntervalWithUnit", {"--device-retry-interval=1s"}, IntervalNeeds},
        TRefusal{"IntervalAboveMost", {"--device-retry-interval=3600001"}, IntervalNeeds},
        TRefusal{"IntervalBeyond32Bits", {"--device-retry-interval=4294967306"}, IntervalNeeds}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
