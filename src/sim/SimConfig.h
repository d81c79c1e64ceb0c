#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Operations whose failure the setting can inject.
enum class TSimOp { Configure, Clocks, Open, Frame, Close };
constexpr size_t SimOpCount = 5;

// From the FromCall-th call of its operation on, the operation returns Status.
struct TSimFailure {
  uint32_t Status = 0;
  uint32_t FromCall = 1;
};

struct TSimDeviceConfig {
  uint32_t Tag = 0;
  uint32_t PacketBits;
  uint32_t GapSamples;
  std::array<std::optional<TSimFailure>, SimOpCount> Failures{};
  // Output devices only: the input device this one's line feeds.
  std::optional<uint32_t> LoopTag;

  explicit TSimDeviceConfig(uint32_t tag);
};

struct TSimSetting {
  std::vector<TSimDeviceConfig> Devices;
  // Empty, or the message naming the offending item; the devices are then empty.
  std::string Error;
};

// The simulated devices a KAVUSB_SIM value asks for; none means unset.
TSimSetting ParseSimSetting(const char* value);
