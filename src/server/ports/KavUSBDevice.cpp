#include "server/ports/KavUSBDevice.h"

#include <KavUSB.h>

static_assert(TDioDevice::NoDevice == KAVUSB_NO_DEVICE);
static_assert(TDioDevice::StatusShortTransfer == KAVUSB_STATUS_SHORT_TRANSFER);
static_assert(TDioDevice::ClearStreamFIFO == KAVUSB_CLEAR_STREAM_FIFO);

uint32_t TKavUSBDevice::GetDeviceByEEPROMData(uint32_t startAddress, std::span<const uint8_t> data) {
  return ::GetDeviceByEEPROMData(startAddress, static_cast<uint32_t>(data.size()), data.data());
}

uint32_t TKavUSBDevice::ConfigureEx(uint32_t deviceIndex, uint8_t outputMask, const std::array<uint8_t, 4>& outputData,
                                    uint8_t tristateMask) {
  return ::DIO_ConfigureEx(deviceIndex, &outputMask, outputData.data(), &tristateMask);
}

uint32_t TKavUSBDevice::StreamSetClocks(uint32_t deviceIndex, double& readClockHz, double& writeClockHz) {
  return ::DIO_StreamSetClocks(deviceIndex, &readClockHz, &writeClockHz);
}

uint32_t TKavUSBDevice::StreamOpen(uint32_t deviceIndex, bool isRead) {
  return ::DIO_StreamOpen(deviceIndex, isRead ? 1u : 0u);
}

uint32_t TKavUSBDevice::StreamFrame(uint32_t deviceIndex, uint32_t framePoints, uint16_t* samples,
                                    int32_t& bytesTransferred) {
  return ::DIO_StreamFrame(deviceIndex, framePoints, samples, &bytesTransferred);
}

uint32_t TKavUSBDevice::StreamClose(uint32_t deviceIndex) { return ::DIO_StreamClose(deviceIndex); }

uint32_t TKavUSBDevice::Write1(uint32_t deviceIndex, uint32_t line, bool high) {
  return ::DIO_Write1(deviceIndex, line, high ? 1u : 0u);
}

uint32_t TKavUSBDevice::ClearFIFO(uint32_t deviceIndex, uint32_t method) {
  return ::KavUSB_ClearFIFO(deviceIndex, method);
}
