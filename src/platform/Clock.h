#pragma once

#include <chrono>
#include <cstdint>

namespace zelnor {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the system
// tick count the servers were written against; compare by subtraction.
uint32_t GetTickCountMs();
void SleepMs(uint32_t milliseconds);
void YieldThread();

// A date-time is a double: days since 1899-12-30 00:00, the fraction being
// the time of day.
using TDateTime = double;

// The local date and time now.
TDateTime LocalNow();
// The local date-time of a point in time, using the zone's offset then.
TDateTime LocalDateTime(std::chrono::system_clock::time_point when);
// A date-time from calendar fields, no time zone applied.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);

}  // namespace zelnor
