#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace zelnor {

// A packet's time stamp: the server's local date and time when the packet
// ended, 8 bytes of a little-endian IEEE-754 double counting days since
// 1899-12-30 00:00, the fraction being the time of day.
constexpr size_t StampBytes = 8;

// The stamp to the microsecond as a calendar date and time of no zone
// (the server's local time).
struct TStampTime {
  std::chrono::sys_time<std::chrono::microseconds> Naive;

  static TStampTime FromBytes(std::span<const uint8_t, StampBytes> bytes);
  // The moment seconds and micros after 1970-01-01 00:00 UTC as this
  // machine's local date and time: ToEpoch the other way.
  static TStampTime FromEpoch(int64_t seconds, int32_t micros);
  // This machine's local date and time now.
  static TStampTime Now();
  // "2026-12-16 21:40:01.123" (milliseconds).
  std::string LocalText() const;
  // "2026-12-16T21:40:01.123456" (ISO 8601, microseconds, local time).
  std::string IsoText() const;
  // The moment in seconds and microseconds since 1970-01-01 00:00 UTC,
  // reading the stamp in this machine's time zone (the server's, where
  // both run in one zone).
  void ToEpoch(int64_t& seconds, int32_t& micros) const;

private:
  // The date, the separator, the time with fractionDigits (up to 6) of the
  // second, cut rather than rounded.
  std::string Text(char separator, int fractionDigits) const;
};

}  // namespace zelnor
