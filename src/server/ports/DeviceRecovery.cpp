// A port whose device went missing or failed finds it again by its tag and
// takes it back into service as its clients had left it.
#include "platform/Clock.h"
#include "server/ports/PortServer.h"

namespace zelnor {

TDeviceChange TPortServer::WatchDevice(const TDeviceRecovery& recovery) {
  TDeviceChange change;
  if (Working()) return change;
  const uint32_t now = GetTickCountMs();
  if (FInService) {
    FInService = false;
    FOutSinceMs = now;
    // A device that fails again soon after coming back waits out the
    // interval, so that one failing over and over is not tried in a spin.
    FRetryAtMs = FBackSinceMs + recovery.RetryIntervalMs;
    if (static_cast<int32_t>(now - FRetryAtMs) > 0) FRetryAtMs = now;
    change.Lost = true;
    change.LostStatus = Status();
  }
  if (!recovery.Enabled || static_cast<int32_t>(now - FRetryAtMs) < 0) return change;
  if (Started() && !HasEnded()) {
    // Out of service while streaming (the device refused a clock): the
    // stream ends and closes first, and the device is configured anew after.
    Terminate();
    FFIFO.WakeConsumer();
    return change;
  }
  FRetryAtMs = now + recovery.RetryIntervalMs;
  if (!Reconnect()) return change;
  FInService = true;
  FBackSinceMs = GetTickCountMs();
  FCounters.CountDeviceReconnect();
  change.Back = true;
  change.OutMs = FBackSinceMs - FOutSinceMs;
  return change;
}

bool TPortServer::Reconnect() {
  // A configuration that failed after opening the stream left it open.
  CloseUnusedStream();
  // Not finding the device tells nothing new: the status stays that of the
  // failure that took it out.
  const uint32_t index = FindDevice();
  if (index == TDioDevice::NoDevice) return false;
  FDeviceIndex = index;
  const int32_t clockHz = FClockHz;
  uint32_t status = ConfigureDevice();
  if (status == StatusSuccess) status = RestoreSettings(clockHz);
  // What the clients set stays for the next attempt when this one fails.
  FClockHz = clockHz;
  FStatus = status;
  if (status != StatusSuccess) return false;
  FWorking = true;
  if (FStreamWanted) LaunchStream();
  return true;
}

uint32_t TPortServer::RestoreSettings(int32_t clockHz) {
  for (uint32_t line = 0; line < TDioDevice::DigitalLineCount; ++line)
    if (FLinesSet & (1u << line)) FDevice.Write1(FDeviceIndex, line, (FLineLevels & (1u << line)) != 0);
  if (clockHz == 0) return StatusSuccess;
  double readClockHz = FIsInput ? static_cast<double>(clockHz) : 0.0;
  double writeClockHz = FIsInput ? 0.0 : static_cast<double>(clockHz);
  return FDevice.StreamSetClocks(FDeviceIndex, readClockHz, writeClockHz);
}

}  // namespace zelnor
