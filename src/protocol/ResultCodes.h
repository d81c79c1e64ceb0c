#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelnor::protocol {

// A result code of the client library: its value, its name in KavZelnor.h
// and what it means, in a few words.
struct TResultCode {
  int32_t Code;
  std::string_view Name;
  std::string_view Meaning;
};

// Every result code a call of the client library returns but success.
std::span<const TResultCode> ResultCodes();

// The row of code; none for a code the library does not give.
const TResultCode* FindResultCode(int32_t code);

// The meaning of code; "result code N" for one the library does not give.
std::string ResultMeaning(int32_t code);

// The device statuses a server gives of its own in Working, NotWorking and
// the counters answer; any other is the device library's.
inline constexpr uint32_t DeviceStatusWorking = 0;
inline constexpr uint32_t DeviceStatusNoDevice = 2;

// The words for a server's device status.
std::string_view DeviceStatusMeaning(uint32_t status);

}  // namespace zelnor::protocol
