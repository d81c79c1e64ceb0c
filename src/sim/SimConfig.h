#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelnor {

// Operations whose failure the setting can inject.
enum class TSimOp { Configure, Clocks, Open, Frame, Close };
constexpr size_t SimOpCount = 5;

// From the FromCall-th call of its operation on, the operation returns Status.
struct TSimFailure {
  uint32_t Status = 0;
  uint32_t FromCall = 1;
};

struct TReplayRecording;

// Input devices only: a recording played back instead of the packet pattern.
struct TSimReplay {
  std::string Path;
  // The replay=... item as the setting's error messages quote it.
  std::string QuotedItem;
  // As fast as the read clock allows rather than at the recording's pace.
  bool ClockPace = false;
  // Read by LoadReplayRecordings.
  std::shared_ptr<const TReplayRecording> Recording;
};

// The device drops out after every AfterTransfers frame transfers and is
// back ForMs later, at its other index.
struct TSimUnplug {
  uint32_t AfterTransfers = 0;
  uint32_t ForMs = 0;
};

struct TSimDeviceConfig {
  uint32_t Tag = 0;
  uint32_t PacketBits;
  uint32_t GapSamples;
  std::array<std::optional<TSimFailure>, SimOpCount> Failures{};
  // Output devices only: the input device this one's line feeds.
  std::optional<uint32_t> LoopTag;
  std::optional<TSimReplay> Replay;
  std::optional<TSimUnplug> Unplug;
  // Absent until this long after the devices were attached.
  std::optional<uint32_t> PlugAfterMs;
  // A clock in Hz the device refuses, for reading or writing, keeping the
  // clocks it had.
  std::optional<uint32_t> RefusedClockHz;

  explicit TSimDeviceConfig(uint32_t tag);
};

struct TSimSetting {
  std::vector<TSimDeviceConfig> Devices;
  // Empty, or the message naming the offending item; the devices are then empty.
  std::string Error;
};

// The simulated devices a KAVUSB_SIM value asks for; none means unset.
// Reads no file: recordings are named, not yet read.
TSimSetting ParseSimSetting(const char* value);

// Reads the recordings the devices replay; the first that cannot be read
// makes the setting's error, naming the device, and leaves no device.
void LoadReplayRecordings(TSimSetting& setting);

// A tag as the messages print it: 8 upper-case hexadecimal digits.
std::string SimTagText(uint32_t tag);

}  // namespace zelnor
