/*
 * Loads the device library from the first of a list of files that loads and looks up its eight
 * functions into one table; each TDioDevice call then forwards through that table, or returns a
 * fixed answer when the table was never built. The constructor tries the files in order and
 * gathers each load error. Once one file loads, or one is refused for its writers, no later file
 * is tried, whatever FindFunctions then finds. FProblem keeps the single line that explains why
 * nothing is used.
 */
#include "server/ports/KavUSBDevice.h"

#include <KavUSB.h>

#include <type_traits>

#include "platform/ForeignWriters.h"

namespace zelnor {

// These assertions tie the interface's constants to the library header, so a header with other
// values stops the build instead of letting a status be misread.
static_assert(TDioDevice::NoDevice == KAVUSB_NO_DEVICE);
static_assert(TDioDevice::StatusShortTransfer == KAVUSB_STATUS_SHORT_TRANSFER);
static_assert(TDioDevice::ClearStreamFIFO == KAVUSB_CLEAR_STREAM_FIFO);

namespace {

// What every device call returns without a library: the system's "file not
// found", the status of a port whose device is not attached.
constexpr uint32_t StatusNoLibrary = 2;

// Ends every FProblem line.
const std::string NoDeviceConsequence = "; every port answers as with no device";

}  // namespace

// The function types come from the header's declarations, calling convention
// included.
struct TKavUSBDevice::TFunctions {
  decltype(&::GetDeviceByEEPROMData) GetDeviceByEEPROMData;
  decltype(&::DIO_ConfigureEx) ConfigureEx;
  decltype(&::DIO_StreamSetClocks) StreamSetClocks;
  decltype(&::DIO_StreamOpen) StreamOpen;
  decltype(&::DIO_StreamFrame) StreamFrame;
  decltype(&::DIO_StreamClose) StreamClose;
  decltype(&::DIO_Write1) Write1;
  decltype(&::KavUSB_ClearFIFO) ClearFIFO;
};

std::vector<std::string> TKavUSBDevice::DeviceLibraryFiles() {
#ifdef _WIN32
  return {"KavUSB.dll", ProgramFolder() + "\\simulated\\KavUSB.dll"};
#else
  return {"libKavUSB.so"};
#endif
}

// An empty Locate result means the search did not find the file: it is then loaded by its given
// name, and the file actually loaded is checked afterwards.
TKavUSBDevice::TKavUSBDevice(const std::vector<std::string>& files) {
  std::string reasons;
  for (const std::string& file : files) {
    // Examined before it is loaded, so that none of its code runs; one the
    // search does not find is examined once loaded.
    const std::string located = TSharedLibrary::Locate(file);
    // A refused file returns at once with FProblem set; the remaining files are not tried.
    if (!located.empty() && RefuseForeignWritable(located)) return;
    if (FLibrary.Load(located.empty() ? file : located)) {
      if (located.empty() && RefuseForeignWritable(FLibrary.File())) return;
      FindFunctions(file);
      return;
    }
    // Used only if no file loads; two failures read as "a: e1; b: e2".
    reasons += (reasons.empty() ? "" : "; ") + file + ": " + FLibrary.Error();
  }
  FProblem = "no device library could be loaded (" + reasons + ")" + NoDeviceConsequence;
}

TKavUSBDevice::~TKavUSBDevice() = default;

// False when ForeignWriters reports no writers; otherwise the library is unloaded and FProblem
// names the file.
bool TKavUSBDevice::RefuseForeignWritable(const std::string& library) {
  const std::string writers = ForeignWriters(library);
  if (writers.empty()) return false;
  FLibrary.Unload();
  FProblem = "the device library " + library + " is " + writers + ", so not used" + NoDeviceConsequence;
  return true;
}

void TKavUSBDevice::FindFunctions(const std::string& file) {
  TFunctions found{};
  auto find = [&](auto& function, const char* name) {
    // After the first missing function the remaining lookups are skipped, so FProblem names only
    // that one.
    if (!FProblem.empty()) return;
    // The looked-up address is cast to the member's own pointer type, which is taken from the
    // header declaration.
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(FLibrary.Function(name));
    if (function == nullptr) FProblem = "the device library " + file + " has no function " + name + NoDeviceConsequence;
  };
  find(found.GetDeviceByEEPROMData, "GetDeviceByEEPROMData");
  find(found.ConfigureEx, "DIO_ConfigureEx");
  find(found.StreamSetClocks, "DIO_StreamSetClocks");
  find(found.StreamOpen, "DIO_StreamOpen");
  find(found.StreamFrame, "DIO_StreamFrame");
  find(found.StreamClose, "DIO_StreamClose");
  find(found.Write1, "DIO_Write1");
  find(found.ClearFIFO, "KavUSB_ClearFIFO");
  if (!FProblem.empty()) {
    FLibrary.Unload();
    return;
  }
  // The table is built only when all eight were found, so FFunctions stays null after any failure.
  FFunctions = std::make_unique<const TFunctions>(found);
}

uint32_t TKavUSBDevice::GetDeviceByEEPROMData(uint32_t startAddress, std::span<const uint8_t> data) {
  // Without the table no index is found, so a port behaves as if no device were attached.
  if (!FFunctions) return NoDevice;
  // The library takes the length and the pointer separately; the length is narrowed to 32 bits.
  return FFunctions->GetDeviceByEEPROMData(startAddress, static_cast<uint32_t>(data.size()), data.data());
}

uint32_t TKavUSBDevice::ConfigureEx(uint32_t deviceIndex, uint8_t outputMask, const std::array<uint8_t, 4>& outputData,
                                    uint8_t tristateMask) {
  if (!FFunctions) return StatusNoLibrary;
  // The library takes pointers to the masks, so the addresses of the by-value parameters are
  // passed.
  return FFunctions->ConfigureEx(deviceIndex, &outputMask, outputData.data(), &tristateMask);
}

uint32_t TKavUSBDevice::StreamSetClocks(uint32_t deviceIndex, double& readClockHz, double& writeClockHz) {
  if (!FFunctions) return StatusNoLibrary;
  return FFunctions->StreamSetClocks(deviceIndex, &readClockHz, &writeClockHz);
}

uint32_t TKavUSBDevice::StreamOpen(uint32_t deviceIndex, bool isRead) {
  if (!FFunctions) return StatusNoLibrary;
  return FFunctions->StreamOpen(deviceIndex, isRead ? 1u : 0u);
}

uint32_t TKavUSBDevice::StreamFrame(uint32_t deviceIndex, uint32_t framePoints, uint16_t* samples,
                                    int32_t& bytesTransferred) {
  // Zeroed first, so a caller reads no bytes moved even when there is no library.
  bytesTransferred = 0;
  if (!FFunctions) return StatusNoLibrary;
  return FFunctions->StreamFrame(deviceIndex, framePoints, samples, &bytesTransferred);
}

uint32_t TKavUSBDevice::StreamClose(uint32_t deviceIndex) {
  if (!FFunctions) return StatusNoLibrary;
  return FFunctions->StreamClose(deviceIndex);
}

uint32_t TKavUSBDevice::Write1(uint32_t deviceIndex, uint32_t line, bool high) {
  if (!FFunctions) return StatusNoLibrary;
  return FFunctions->Write1(deviceIndex, line, high ? 1u : 0u);
}

uint32_t TKavUSBDevice::ClearFIFO(uint32_t deviceIndex, uint32_t method) {
  if (!FFunctions) return StatusNoLibrary;
  return FFunctions->ClearFIFO(deviceIndex, method);
}

}  // namespace zelnor
