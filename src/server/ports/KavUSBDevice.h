#pragma once

#include "server/ports/DioDevice.h"

// The device library loaded with the server: forwards to libKavUSB.
class TKavUSBDevice final : public TDioDevice {
public:
  uint32_t GetDeviceByEEPROMData(uint32_t startAddress, std::span<const uint8_t> data) override;
  uint32_t ConfigureEx(uint32_t deviceIndex, uint8_t outputMask, const std::array<uint8_t, 4>& outputData,
                       uint8_t tristateMask) override;
  uint32_t StreamSetClocks(uint32_t deviceIndex, double& readClockHz, double& writeClockHz) override;
  uint32_t StreamOpen(uint32_t deviceIndex, bool isRead) override;
  uint32_t StreamFrame(uint32_t deviceIndex, uint32_t framePoints, uint16_t* samples,
                       int32_t& bytesTransferred) override;
  uint32_t StreamClose(uint32_t deviceIndex) override;
  uint32_t Write1(uint32_t deviceIndex, uint32_t line, bool high) override;
  uint32_t ClearFIFO(uint32_t deviceIndex, uint32_t method) override;
};
