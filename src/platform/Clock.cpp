/*
 * Platform clock helpers: a 32-bit millisecond tick count from the steady clock, sleeping and
 * yielding the calling thread, and conversion into the double date-time the header defines.
 * LocalDateTime shifts Unix milliseconds by the local zone's offset at that second before scaling
 * them to days. EncodeDateTime builds the same form from calendar fields and applies no zone.
 */
#include "platform/Clock.h"

#include <ctime>
#include <thread>

namespace zelnor {

namespace {
constexpr double MillisecondsPerDay = 86400000.0;
// Days from 1899-12-30 to the Unix epoch 1970-01-01.
constexpr int64_t DaysFromDateTimeEpochToUnixEpoch = 25569;

// How far the local zone is ahead of UTC at the given time, in seconds.
int64_t LocalOffsetSeconds(std::time_t seconds) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
  // _mkgmtime reads the local fields as if they were UTC, so the difference is the zone's offset;
  // local 10:00 at 08:00 UTC gives 7200.
  return static_cast<int64_t>(_mkgmtime(&local) - seconds);
#else
  localtime_r(&seconds, &local);
  // tm_gmtoff, filled by localtime_r, is the same offset in seconds east of UTC.
  return local.tm_gmtoff;
#endif
}
}  // namespace

uint32_t GetTickCountMs() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Truncating to 32 bits makes the count wrap about every 49.7 days.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void YieldThread() { std::this_thread::yield(); }

TDateTime LocalNow() { return LocalDateTime(std::chrono::system_clock::now()); }

TDateTime LocalDateTime(std::chrono::system_clock::time_point when) {
  auto unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  int64_t localMs = unixMs + LocalOffsetSeconds(seconds) * 1000;
  // Unix second 0 in a UTC zone gives 25569.0, and 12:00 UTC that day gives 25569.5.
  return DaysFromDateTimeEpochToUnixEpoch + static_cast<double>(localMs) / MillisecondsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                   std::chrono::day{static_cast<unsigned>(day)}};
  // sys_days counts days from 1970-01-01, so 1970-01-02 becomes 1 + 25569 = 25570.
  int64_t days = std::chrono::sys_days{date}.time_since_epoch().count() + DaysFromDateTimeEpochToUnixEpoch;
  // For example, 06:00:00.000 is 21600000 ms, which is 0.25 of a day.
  int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(days) + static_cast<double>(ms) / MillisecondsPerDay;
}

}  // namespace zelnor
