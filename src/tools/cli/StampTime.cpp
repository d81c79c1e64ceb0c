/*
 * Turns server stamps, which are days since 1899-12-30 held in a double, into a zoneless time
 * point counted in microseconds, and formats it as text. Naive holds the local date and time as if
 * it were UTC, so the date and the time of day come out of it with floor and hh_mm_ss and need no
 * zone. FromEpoch and ToEpoch are the only places where a zone enters, through localtime_r and
 * mktime.
 */
#include "tools/cli/StampTime.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zelnor {

namespace {

using namespace std::chrono;

constexpr sys_days StampEpoch = sys_days(year(1899) / December / 30);
constexpr double MicrosecondsPerDay = 86400e6;
// Stamps beyond this many days either side of their epoch (some 270
// centuries) are not dates; they are held at it.
constexpr double FarthestDays = 1e7;

struct TFields {
  year_month_day Date;
  hh_mm_ss<microseconds> Time;
};

// Flooring to whole days keeps the time of day within 0 to 24 h even for moments before 1970,
// where truncation would give a negative remainder.
TFields FieldsOf(sys_time<microseconds> naive) {
  sys_days day = floor<days>(naive);
  return {year_month_day(day), hh_mm_ss<microseconds>(naive - day)};
}

}  // namespace

TStampTime TStampTime::FromBytes(std::span<const uint8_t, StampBytes> bytes) {
  double daysSince;
  std::memcpy(&daysSince, bytes.data(), sizeof daysSince);  // little-endian, as every host this builds for
  // A NaN or infinite stamp is read as the epoch itself.
  if (!std::isfinite(daysSince)) daysSince = 0.0;
  // The clamp keeps the microsecond count in range for llround: 1e7 days are 8.64e17 microseconds,
  // well inside int64.
  daysSince = std::fmax(-FarthestDays, std::fmin(FarthestDays, daysSince));
  // Rounds to the nearest microsecond; 1.5 days gives 129600000000 microseconds, which is
  // 1899-12-31 12:00.
  auto offset = microseconds(std::llround(daysSince * MicrosecondsPerDay));
  return {StampEpoch + offset};
}

TStampTime TStampTime::FromEpoch(int64_t seconds, int32_t micros) {
  std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&moment, &local);
  // The local calendar fields are rebuilt as a day plus a time of day, so the result carries local
  // time without a zone. The micros are added unchecked.
  sys_days day = sys_days(year(local.tm_year + 1900) / month(static_cast<unsigned>(local.tm_mon + 1)) /
                          static_cast<unsigned>(local.tm_mday));
  return {day + hours(local.tm_hour) + minutes(local.tm_min) + std::chrono::seconds(local.tm_sec) +
          microseconds(micros)};
}

TStampTime TStampTime::Now() {
  // The moment is split into whole seconds and a microsecond remainder within 0 to 999999, which
  // is what FromEpoch takes.
  auto now = floor<microseconds>(system_clock::now());
  auto seconds = floor<std::chrono::seconds>(now);
  return FromEpoch(seconds.time_since_epoch().count(), static_cast<int32_t>((now - seconds).count()));
}

std::string TStampTime::LocalText() const { return Text(' ', 3); }

std::string TStampTime::IsoText() const { return Text('T', 6); }

std::string TStampTime::Text(char separator, int fractionDigits) const {
  TFields f = FieldsOf(Naive);
  long fraction = static_cast<long>(f.Time.subseconds().count());
  // Cuts digits rather than rounding them: 123456 microseconds with 3 digits becomes 123.
  for (int digits = 6; digits > fractionDigits; --digits) fraction /= 10;
  char text[48];
  // %0*ld pads the fraction with zeros to fractionDigits places, so 7 microseconds at 3 digits
  // prints as "000" and at 6 digits as "000007".
  std::snprintf(text, sizeof text, "%04d-%02u-%02u%c%02ld:%02ld:%02ld.%0*ld", static_cast<int>(f.Date.year()),
                static_cast<unsigned>(f.Date.month()), static_cast<unsigned>(f.Date.day()), separator,
                static_cast<long>(f.Time.hours().count()), static_cast<long>(f.Time.minutes().count()),
                static_cast<long>(f.Time.seconds().count()), fractionDigits, fraction);
  return text;
}

void TStampTime::ToEpoch(int64_t& seconds, int32_t& micros) const {
  TFields f = FieldsOf(Naive);
  std::tm local{};
  local.tm_year = static_cast<int>(f.Date.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(f.Date.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(f.Date.day()));
  local.tm_hour = static_cast<int>(f.Time.hours().count());
  local.tm_min = static_cast<int>(f.Time.minutes().count());
  local.tm_sec = static_cast<int>(f.Time.seconds().count());
  // A tm_isdst of -1 leaves it to mktime to decide whether daylight saving applies on that date.
  local.tm_isdst = -1;  // the zone's rule for that date
  seconds = static_cast<int64_t>(std::mktime(&local));
  micros = static_cast<int32_t>(f.Time.subseconds().count());
}

}  // namespace zelnor
