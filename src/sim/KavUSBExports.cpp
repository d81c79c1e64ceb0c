// The C entry points of the simulated device library. Nothing may throw
// across them, so each one turns an unexpected failure into a status.
#include <KavUSB.h>

#include <span>

#include "sim/KavUSBSim.h"
#include "sim/SimCpuMeter.h"
#include "sim/SimBoard.h"
#include "sim/SimStatus.h"

using namespace zelnor;

namespace {

// Looks up deviceIndex on the current board and runs call on the device it finds. An index with no
// device gives DeviceNotFound without calling call.
template <typename TCall>
uint32_t OnDevice(uint32_t deviceIndex, TCall call) {
  try {
    // The shared_ptr holds the board for the whole call, so a reload that replaces it meanwhile
    // does not free it under this call.
    std::shared_ptr<TSimBoard> board = CurrentSimBoard();
    TSimDevice* device = board->Device(deviceIndex);
    return device == nullptr ? SimStatus::DeviceNotFound : call(*device);
  } catch (...) {
    return SimStatus::Failure;
  }
}

}  // namespace

extern "C" {

// Both null data and any failure give KAVUSB_NO_DEVICE, not a SimStatus code. A dataSize of 0 with
// non-null data passes an empty span to Find.
KAVUSB_API uint32_t KAVUSB_CALL GetDeviceByEEPROMData(uint32_t startAddress, uint32_t dataSize, const uint8_t* data) {
  if (data == nullptr) return KAVUSB_NO_DEVICE;
  try {
    return CurrentSimBoard()->Find(startAddress, std::span<const uint8_t>(data, dataSize));
  } catch (...) {
    return KAVUSB_NO_DEVICE;
  }
}

// The three masks go to Configure as they are, null or not.
KAVUSB_API uint32_t KAVUSB_CALL DIO_ConfigureEx(uint32_t deviceIndex, const uint8_t* outputMask, const uint8_t* data,
                                                const uint8_t* tristateMask) {
  return OnDevice(deviceIndex,
                  [&](TSimDevice& device) { return device.Configure(outputMask, data, tristateMask); });
}

// Both clock pointers go to SetClocks unchecked.
KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamSetClocks(uint32_t deviceIndex, double* readClockHz, double* writeClockHz) {
  return OnDevice(deviceIndex, [&](TSimDevice& device) { return device.SetClocks(readClockHz, writeClockHz); });
}

// Any nonzero isRead opens for reading.
KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamOpen(uint32_t deviceIndex, uint32_t isRead) {
  return OnDevice(deviceIndex, [&](TSimDevice& device) { return device.Open(isRead != 0); });
}

// The count is set to 0 first, so a caller sees 0 transferred when no device is found or the call
// fails before Frame writes it.
KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamFrame(uint32_t deviceIndex, uint32_t framePoints, uint16_t* frameData,
                                                int32_t* bytesTransferred) {
  if (bytesTransferred != nullptr) *bytesTransferred = 0;
  // Where the devices' work happens while streaming; a benchmark may count it.
  TSimCpuMeter meter;
  // The meter lives from before the board lookup until this call returns, so it takes in the
  // lookup as well as the frame.
  return OnDevice(deviceIndex,
                  [&](TSimDevice& device) { return device.Frame(framePoints, frameData, bytesTransferred); });
}

KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamClose(uint32_t deviceIndex) {
  // Close takes nothing from the caller, so the lambda captures nothing.
  return OnDevice(deviceIndex, [](TSimDevice& device) { return device.Close(); });
}

KAVUSB_API uint32_t KAVUSB_CALL DIO_Write1(uint32_t deviceIndex, uint32_t line, uint32_t level) {
  // Any nonzero level sets the line high.
  return OnDevice(deviceIndex, [&](TSimDevice& device) { return device.Write1(line, level != 0); });
}

KAVUSB_API uint32_t KAVUSB_CALL KavUSB_ClearFIFO(uint32_t deviceIndex, uint32_t clearMethod) {
  // clearMethod goes to ClearFIFO unchanged.
  return OnDevice(deviceIndex, [&](TSimDevice& device) { return device.ClearFIFO(clearMethod); });
}

// Returns nothing, so a failed reload cannot be reported to the caller.
KAVUSB_API void KavUSBSim_Reload(void) {
  try {
    ReloadSimBoard();
  } catch (...) {
    // The old devices stay; a test sees that its setting did not apply.
  }
}

}  // extern "C"
