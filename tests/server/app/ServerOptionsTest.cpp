/*
 * Checks ParseServerOptions, which turns a list of arguments into one TServerOptions whose Action
 * says whether to run, show help, show the version or refuse with an Error message. The tests
 * cover the defaults, each option in both its separate and its '='-joined spelling, how repeated
 * or odd-looking values are taken, the keepalive triple, and the allow-list with its IPv4 network
 * parsing and containment. They also check that help and version take precedence over every other
 * argument. A parameterized suite lists every refusal with its exact error text, so any change in
 * the parser's wording must be matched here.
 */
#include "server/app/ServerOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace zelnor;

namespace {

using TAction = TServerOptions::TAction;

// Lets each test pass a braced list; an element viewing a temporary, as with the joined
// --advertise-name strings, stays valid until the full expression ends, which covers the parse.
TServerOptions Parse(const std::vector<std::string_view>& arguments) { return ParseServerOptions(arguments); }

// Each optional field compares false when it was not given, so these EXPECT_FALSE checks mean
// absent rather than zero; of the fields checked, Advertise is the one that defaults to on.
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
  EXPECT_FALSE(options.KeepAlive);
  EXPECT_TRUE(options.AllowedNetworks.empty());
  EXPECT_TRUE(options.Advertise);
  EXPECT_FALSE(options.AdvertiseName);
}

TEST(ServerOptionsTest, AdvertisingNamedOrTurnedOff) {
  EXPECT_FALSE(Parse({"--no-advertise"}).Advertise);
  EXPECT_EQ(Parse({"--advertise-name", "lab bench 3"}).AdvertiseName, "lab bench 3");
  // A name of exactly MaxAdvertiseNameLength bytes is kept whole, while one byte more is refused
  // in the refusal suite, so the limit is inclusive.
  EXPECT_EQ(Parse({"--advertise-name=" + std::string(MaxAdvertiseNameLength, 'x')}).AdvertiseName->size(),
            MaxAdvertiseNameLength);
}

TEST(ServerOptionsTest, EveryOptionInBothSpellings) {
  const TServerOptions separate =
      Parse({"--status", "--headless", "--no-device-recovery", "--listen", "host.example", "--metrics",
             "127.0.0.1:9464", "--max-connections", "64", "--device-retry-interval", "250"});
  const TServerOptions joined = Parse({"--status", "--headless", "--no-device-recovery", "--listen=host.example",
                                       "--metrics=127.0.0.1:9464", "--max-connections=64",
                                       "--device-retry-interval=250"});
  // Both spellings must give identical options; Error is streamed only to show why a list was
  // refused.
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
  // 10 and 3600000 are the inclusive ends of the retry interval's range; 9 and 3600001 are refused
  // in the suite below.
  EXPECT_EQ(Parse({"--device-retry-interval=10"}).DeviceRetryIntervalMs, 10u);
  EXPECT_EQ(Parse({"--device-retry-interval=3600000"}).DeviceRetryIntervalMs, 3600000u);
}

// The third case sits on each item's upper bound, 32767, 32767 and 127, and the last shows that a
// later --keepalive replaces the whole triple, not single items.
TEST(ServerOptionsTest, KeepAliveTakesThreeWholeNumbers) {
  EXPECT_EQ(Parse({"--keepalive", "60,10,6"}).KeepAlive, (TKeepAliveTimes{60, 10, 6}));
  EXPECT_EQ(Parse({"--keepalive=1,1,1"}).KeepAlive, (TKeepAliveTimes{1, 1, 1}));
  EXPECT_EQ(Parse({"--keepalive=32767,32767,127"}).KeepAlive, (TKeepAliveTimes{32767, 32767, 127}));
  EXPECT_EQ(Parse({"--keepalive=5,5,5", "--keepalive=2,1,3"}).KeepAlive, (TKeepAliveTimes{2, 1, 3}));
}

TEST(ServerOptionsTest, AllowGathersEveryNetworkOfEveryValue) {
  const TServerOptions options =
      Parse({"--allow", "192.168.5.0/24,10.1.0.7/32", "--allow=127.0.0.1", "--allow", "0.0.0.0/0"});
  ASSERT_EQ(options.Action, TAction::Run) << options.Error;
  const std::vector<std::string> expected = {"192.168.5.0/24", "10.1.0.7/32", "127.0.0.1/32", "0.0.0.0/0"};
  std::vector<std::string> networks;
  for (const TIPv4Network& network : options.AllowedNetworks) networks.push_back(IPv4NetworkText(network));
  EXPECT_EQ(networks, expected);
}

TEST(ServerOptionsTest, AllowedNetworksContainTheirAddressesOnly) {
  const TIPv4Network lan = *ParseIPv4Network("192.168.4.0/22");
  EXPECT_TRUE(lan.Contains(ParseIPv4Network("192.168.4.0")->Address));
  EXPECT_TRUE(lan.Contains(ParseIPv4Network("192.168.7.255")->Address));
  EXPECT_FALSE(lan.Contains(ParseIPv4Network("192.168.8.0")->Address));
  EXPECT_FALSE(lan.Contains(ParseIPv4Network("192.168.3.255")->Address));
  EXPECT_TRUE(ParseIPv4Network("0.0.0.0/0")->Contains(ParseIPv4Network("203.0.113.9")->Address));
  const TIPv4Network one = *ParseIPv4Network("10.1.0.7");
  EXPECT_TRUE(one.Contains(ParseIPv4Network("10.1.0.7")->Address));
  EXPECT_FALSE(one.Contains(ParseIPv4Network("10.1.0.6")->Address));
}

// Help or version is chosen from anywhere in the list, even after an unknown option or a value
// that would be refused; with both given, here with --version first, the result is Version.
TEST(ServerOptionsTest, HelpAndVersionWinOverAnyOtherArgument) {
  EXPECT_EQ(Parse({"--help"}).Action, TAction::Help);
  EXPECT_EQ(Parse({"-h", "--frobnicate"}).Action, TAction::Help);
  EXPECT_EQ(Parse({"--frobnicate", "--help"}).Action, TAction::Help);
  EXPECT_EQ(Parse({"--max-connections=0", "--version"}).Action, TAction::Version);
  EXPECT_EQ(Parse({"--version", "--help"}).Action, TAction::Version);
}

// Name becomes each case's test suffix through the generator at the end of the instantiation, so
// names must be unique and valid as identifiers; Error is compared as the whole message.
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

// One message covers every refused count: missing, empty, zero, above the top, signed,
// hexadecimal, too large for 64 bits, or a bad later value after a good one.
const std::string ConnectionsNeed = "option '--max-connections' needs a whole number from 1 to 16777216";
const std::string IntervalNeeds = "option '--device-retry-interval' needs a whole number from 10 to 3600000";
// This text is for a wrong number of items; a bad single item gets its own message naming IDLE,
// INTERVAL or COUNT with that item's range, and a missing value gets the shorter text without the
// units.
const std::string KeepAliveNeeds = "option '--keepalive' needs IDLE,INTERVAL,COUNT (seconds, seconds, probes)";
const std::string AdvertiseNameNeeds =
    "option '--advertise-name' needs a name of 1 to 63 bytes without control characters";
// Built from the constant rather than spelled out, so it stays exactly one byte over the limit.
const std::string TooLongAdvertiseName = "--advertise-name=" + std::string(MaxAdvertiseNameLength + 1, 'x');
// Only the offending item is quoted, not the whole value: a bad item after good ones names just
// that item, and an empty value or a trailing comma quotes ''.
std::string NotANetwork(const std::string& item) {
  return "option '--allow': '" + item + "' is not an IPv4 network (a.b.c.d/n, no bits set past the prefix, or a.b.c.d)";
}

// A flag given '=' with nothing after it, as in --status=, is refused as an unexpected argument
// ''; --listen alone needs an address, although --listen followed by --headless took the flag as
// its value; --metrics given twice is refused, whereas a repeated --listen keeps the last value.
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
        TRefusal{"IntervalBeyond32Bits", {"--device-retry-interval=4294967306"}, IntervalNeeds},
        TRefusal{"KeepAliveMissing", {"--keepalive"}, "option '--keepalive' needs IDLE,INTERVAL,COUNT"},
        TRefusal{"KeepAliveTwoItems", {"--keepalive=60,10"}, KeepAliveNeeds},
        TRefusal{"KeepAliveFourItems", {"--keepalive=60,10,6,1"}, KeepAliveNeeds},
        TRefusal{"KeepAliveIdleZero", {"--keepalive=0,10,6"},
                 "option '--keepalive' IDLE '0' needs a whole number from 1 to 32767"},
        TRefusal{"KeepAliveIntervalWithUnit", {"--keepalive=60,10s,6"},
                 "option '--keepalive' INTERVAL '10s' needs a whole number from 1 to 32767"},
        TRefusal{"KeepAliveIntervalEmpty", {"--keepalive=60,,6"},
                 "option '--keepalive' INTERVAL '' needs a whole number from 1 to 32767"},
        TRefusal{"KeepAliveCountAboveMost", {"--keepalive=60,10,128"},
                 "option '--keepalive' COUNT '128' needs a whole number from 1 to 127"},
        TRefusal{"KeepAliveIdleAboveMost", {"--keepalive=99999999999,10,6"},
                 "option '--keepalive' IDLE '99999999999' needs a whole number from 1 to 32767"},
        TRefusal{"AdvertiseNameMissing", {"--advertise-name"}, "option '--advertise-name' needs a name"},
        TRefusal{"AdvertiseNameEmpty", {"--advertise-name="}, AdvertiseNameNeeds},
        TRefusal{"AdvertiseNameControlByte", {"--advertise-name=lab\x01"}, AdvertiseNameNeeds},
        TRefusal{"AdvertiseNameTooLong", {TooLongAdvertiseName}, AdvertiseNameNeeds},
        TRefusal{"AllowMissing", {"--allow"}, "option '--allow' needs NETWORK[,NETWORK...]"},
        TRefusal{"AllowEmpty", {"--allow="}, NotANetwork("")},
        TRefusal{"AllowEmptyItem", {"--allow=10.0.0.0/8,"}, NotANetwork("")},
        TRefusal{"AllowHostName", {"--allow", "lab.example"}, NotANetwork("lab.example")},
        TRefusal{"AllowPartTooLarge", {"--allow=10.0.0.256/32"}, NotANetwork("10.0.0.256/32")},
        TRefusal{"AllowPrefixTooLong", {"--allow=10.0.0.0/33"}, NotANetwork("10.0.0.0/33")},
        TRefusal{"AllowHostBitsSet", {"--allow=10.0.0.1/8"}, NotANetwork("10.0.0.1/8")},
        TRefusal{"AllowShortForm", {"--allow=10.1"}, NotANetwork("10.1")},
        TRefusal{"AllowOctalPart", {"--allow=10.01.0.0/16"}, NotANetwork("10.01.0.0/16")},
        TRefusal{"AllowIPv6", {"--allow=::1/128"}, NotANetwork("::1/128")},
        TRefusal{"AllowBadItemInLaterValue", {"--allow=10.0.0.0/8", "--allow", "192.168.1.0/24,x"}, NotANetwork("x")}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
