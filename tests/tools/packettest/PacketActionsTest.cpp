/*
 * Checks the packet tool's helpers that need no window or server. ResultLogLine must turn a result
 * code and an action name into a log line. TPacketTool's data actions, called before any connect,
 * must give no line and leave the tool not connected. LongTimeText must show a day-count number as
 * a time of day in the C locale, across edge values.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "tools/packettest/PacketActions.h"

using namespace zelnor;

namespace {

TEST(ResultLogLine, NamesTheActionAndShowsErrorsUnsigned) {
  EXPECT_EQ(ResultLogLine(0, "Go"), "Go: OK");
  EXPECT_EQ(ResultLogLine(20, "SetFreq 10k"), "SetFreq 10k: Error 20");
  // The code is printed as a 32-bit unsigned number, so -1 shows as 4294967295.
  EXPECT_EQ(ResultLogLine(-1, "Go Clear"), "Go Clear: Error 4294967295");
}

// Without a connection the data actions give no log line, so that the
// window beeps instead.
TEST(PacketTool, DataActionsWithoutAConnectionGiveNoLine) {
  // Each action runs on a fresh tool, so one action cannot change the state the next starts from.
  const std::pair<const char*, std::function<std::optional<std::string>(TPacketTool&)>> actions[] = {
      {"Get Latest", [](TPacketTool& tool) { return tool.GetLatest(); }},
      {"Get Oldest", [](TPacketTool& tool) { return tool.GetOldest(); }},
      {"Put Packet", [](TPacketTool& tool) { return tool.PutPacket("10101010"); }},
  };
  for (const auto& [name, action] : actions) {
    TPacketTool tool;
    EXPECT_EQ(action(tool), std::nullopt) << name;
    EXPECT_EQ(tool.State(), TPacketTool::TState::NotConnected) << name;
  }
}

struct TTimeCase {
  const char* Name;
  double DateTime;
  const char* Text;
};

// Prints only the case name, so a failing case is named rather than shown as the struct's raw
// bytes.
void PrintTo(const TTimeCase& timeCase, std::ostream* out) {
  *out << timeCase.Name;
}

class LongTimeTextTest : public testing::TestWithParam<TTimeCase> {
protected:
  // The time text depends on LC_TIME, so each test sets the C locale first.
  void SetUp() override { std::setlocale(LC_TIME, "C"); }
};

TEST_P(LongTimeTextTest, ShowsTheTimeOfDayOnly) {
  EXPECT_EQ(LongTimeText(GetParam().DateTime), GetParam().Text);
}

// The whole part counts days and is ignored; the fraction is the time of day. So 0.5 gives
// 12:00:00 and 45000.75 gives 18:00:00. For -1.25 the fraction 0.25 gives 06:00:00. 0.4 ms before
// midnight must not round up into the next day. NaN and infinity both read as midnight.
INSTANTIATE_TEST_SUITE_P(
    CLocale, LongTimeTextTest,
    testing::Values(TTimeCase{"Midnight", 0.0, "00:00:00"}, TTimeCase{"Noon", 0.5, "12:00:00"},
                    TTimeCase{"DateIsIgnored", 45000.75, "18:00:00"},
                    TTimeCase{"OneSecondBeforeMidnight", 45000.0 + 86399.0 / 86400.0, "23:59:59"},
                    TTimeCase{"HalfAMillisecondBeforeMidnightStaysOnTheDay", 45000.0 + (86400000.0 - 0.4) / 86400000.0,
                              "23:59:59"},
                    TTimeCase{"BeforeTheEpochTheFractionIsStillTheTime", -1.25, "06:00:00"},
                    TTimeCase{"NoNumberReadsAsMidnight", std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
                    TTimeCase{"InfinityReadsAsMidnight", std::numeric_limits<double>::infinity(), "00:00:00"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
