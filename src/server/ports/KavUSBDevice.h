#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/SharedLibrary.h"
#include "server/ports/DioDevice.h"

namespace zelnor {

// The device library, loaded when the server starts: each of its eight
// functions looked up by name. Where the library or one of its functions
// cannot be had, nothing of it is used and every call answers as if no
// device were attached, so that each port still answers its clients.
class TKavUSBDevice final : public TDioDevice {
public:
  // Loads the first of the files that loads (DeviceLibraryFiles by default).
  explicit TKavUSBDevice(const std::vector<std::string>& files = DeviceLibraryFiles());
  ~TKavUSBDevice() override;

  // The files the server tries, in order: the library by name where the
  // system looks for libraries (libKavUSB.so, KavUSB.dll); on Windows then
  // the simulated one in the "simulated" folder beside the program, so that
  // a real library beside the program or on the search path comes first.
  static std::vector<std::string> DeviceLibraryFiles();

  // Empty once every function was found; otherwise one line naming the file
  // or function that is missing.
  const std::string& Problem() const { return FProblem; }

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

private:
  struct TFunctions;

  // The server runs the library's code with its own rights: one that others
  // than the administrators and the server's own user may change is not
  // used (unloaded if it was loaded), with FProblem naming the file, and no
  // other file is tried in its place.
  bool RefuseForeignWritable(const std::string& library);
  // Looks up all eight in the loaded library; sets FProblem, and unloads the
  // library, when one is missing.
  void FindFunctions(const std::string& file);

  TSharedLibrary FLibrary;
  std::unique_ptr<const TFunctions> FFunctions;  // none without a library
  std::string FProblem;
};

}  // namespace zelnor
