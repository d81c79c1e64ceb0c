/*
 * Checks the clock helpers. EncodeDateTime counts days from 30 December 1899, with the time of day
 * as the fraction. LocalDateTime and LocalNow apply the zone offset, the tick count advances
 * across a sleep, and the last-error value is the thread's errno.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/LastError.h"

using namespace zelnor;

namespace {

struct KnownDate {
  int year, month, day, hour, minute, second, millisecond;
  double expected;
};

// Worked case: noon on 1 January 2000 is 36526 days after the zero date plus half a day, so
// 36526.5; 29 December 1899 is one day before it, so -1.
TEST(DateTime, EncodesKnownDates) {
  const KnownDate cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 29, 0, 0, 0, 0, -1.0},
      {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {1970, 1, 1, 0, 0, 0, 0, 25569.0},
      {2000, 1, 1, 12, 0, 0, 0, 36526.5},
      {2026, 12, 16, 6, 0, 0, 0, 46372.25},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
}

TEST(DateTime, LocalDateTimeAppliesTheZoneOffset) {
  const char* previous = std::getenv("TZ");
  std::string saved = previous ? previous : "";
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  // The system clock's epoch is 1970-01-01 00:00 UTC, 25569 days after the zero date; the zone
  // adds 2/24 of a day.
  auto epoch = std::chrono::system_clock::time_point{};
  EXPECT_NEAR(LocalDateTime(epoch), 25569.0 + 2.0 / 24.0, 1e-9);
  // Puts back the previous TZ, or its absence, and calls tzset again so that later tests see the
  // usual zone.
  if (previous)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(DateTime, LocalNowIsToday) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  double today = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0, 0);
  double value = LocalNow();
  EXPECT_GE(value, today);
  EXPECT_LT(value, today + 1.0 + 1e-6);
}

TEST(TickCount, AdvancesWithSleep) {
  uint32_t start = GetTickCountMs();
  SleepMs(30);
  uint32_t elapsed = GetTickCountMs() - start;
  EXPECT_GE(elapsed, 29u);
  EXPECT_LT(elapsed, 1000u);
}

TEST(LastError, IsTheThreadsErrno) {
  // SetLastErrorValue writes errno, so the same number reads back on this thread through both
  // routes.
  SetLastErrorValue(1460);
  EXPECT_EQ(GetLastErrorValue(), 1460u);
  EXPECT_EQ(errno, 1460);
}

}  // namespace
