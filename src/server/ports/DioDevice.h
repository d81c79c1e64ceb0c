#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "protocol/Tags.h"

namespace zelnor {

// The device library as a port server reaches it: one method per function of
// libKavUSB, the device index first, a status back (0 success, otherwise a
// Win32 system error code). Tests put a scripted device in its place.
class TDioDevice {
public:
  static constexpr uint32_t NoDevice = 0xFFFFFFFFu;
  static constexpr uint32_t StatusShortTransfer = 38;
  static constexpr uint32_t ClearStreamFIFO = 5;
  // Digital lines a device has, numbered from 0.
  static constexpr uint32_t DigitalLineCount = protocol::DigitalLineCount;

  virtual ~TDioDevice() = default;

  // Index of the device whose EEPROM holds data from startAddress on, or
  // NoDevice.
  virtual uint32_t GetDeviceByEEPROMData(uint32_t startAddress, std::span<const uint8_t> data) = 0;
  virtual uint32_t ConfigureEx(uint32_t deviceIndex, uint8_t outputMask, const std::array<uint8_t, 4>& outputData,
                               uint8_t tristateMask) = 0;
  // The clocks in Hz, 0 = off; the library may write back what it set.
  virtual uint32_t StreamSetClocks(uint32_t deviceIndex, double& readClockHz, double& writeClockHz) = 0;
  virtual uint32_t StreamOpen(uint32_t deviceIndex, bool isRead) = 0;
  // Moves up to framePoints samples from or to samples; bytesTransferred
  // gets the bytes moved. Returns within a bounded time; StatusShortTransfer
  // reports a short transfer and is not an error.
  virtual uint32_t StreamFrame(uint32_t deviceIndex, uint32_t framePoints, uint16_t* samples,
                               int32_t& bytesTransferred) = 0;
  virtual uint32_t StreamClose(uint32_t deviceIndex) = 0;
  virtual uint32_t Write1(uint32_t deviceIndex, uint32_t line, bool high) = 0;
  virtual uint32_t ClearFIFO(uint32_t deviceIndex, uint32_t method) = 0;
};

}  // namespace zelnor
