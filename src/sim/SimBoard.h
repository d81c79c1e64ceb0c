#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/SimConfig.h"
#include "sim/SimDevice.h"

namespace zelnor {

// The simulated devices attached at one time, indexed from 0 in the order
// the setting lists them.
class TSimBoard {
public:
  explicit TSimBoard(const std::vector<TSimDeviceConfig>& devices);
  TSimBoard(const TSimBoard&) = delete;
  TSimBoard& operator=(const TSimBoard&) = delete;

  // Index of the first attached device whose EEPROM holds data at
  // startAddress, or 0xFFFFFFFF. A device listed n-th is at index n, or at
  // n + the number listed after it came back from being unplugged an odd
  // number of times.
  uint32_t Find(uint32_t startAddress, std::span<const uint8_t> data) const;
  // The device at this index, attached or away, or none.
  TSimDevice* Device(uint32_t index) const;
  // Ends the transfers in progress; the board is being replaced.
  void Retire();

private:
  std::vector<std::unique_ptr<TSimDevice>> FDevices;
};

// The board the KAVUSB_SIM setting describes. The setting is read on the
// first call into the library and again on each reload.
std::shared_ptr<TSimBoard> CurrentSimBoard();
// Reads KAVUSB_SIM again and replaces the board; calls still running on the
// old board return promptly and keep it alive until they do.
void ReloadSimBoard();

}  // namespace zelnor
