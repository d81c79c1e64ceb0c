// A port whose device went missing or failed finds it again by its tag and
// takes it back into service as its clients had left it.
#include <algorithm>
#include <chrono>

#include "server/ports/PortServer.h"

namespace zelnor {

namespace {

uint64_t MillisecondsBetween(TSteadyClock::time_point from, TSteadyClock::time_point to) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

TDeviceChange TPortServer::WatchDevice(const TDeviceRecovery& recovery) {
  TDeviceChange change;
  if (Working()) return change;
  const TSteadyClock::time_point now = FNow();
  const std::chrono::milliseconds interval(recovery.RetryIntervalMs);
  if (FInService) {
    FInService = false;
    FOutSince = now;
    // A device that fails again soon after coming back waits out the
    // interval, so that one failing over and over is not tried in a spin.
    FRetryAt = std::max(FBackSince + interval, now);
    change.Lost = true;
    change.LostStatus = Status();
  }
  if (!recovery.Enabled || now < FRetryAt) return change;
  if (Started() && !HasEnded()) {
    // Out of service while streaming (the device refused a clock): the
    // stream ends and closes first, and the device is configured anew after.
    Terminate();
    FFIFO.WakeConsumer();
    return change;
  }
  FRetryAt = now + interval;
  if (!Reconnect(change)) return change;
  FInService = true;
  FBackSince = FNow();
  FCounters.CountDeviceReconnect();
  change.Back = true;
  change.OutMs = MillisecondsBetween(FOutSince, FBackSince);
  return change;
}

bool TPortServer::Reconnect(TDeviceChange& change) {
  // A configuration that failed after opening the stream left it open.
  CloseUnusedStream();
  // Not finding the device tells nothing new: the status stays that of the
  // failure that took it out.
  const uint32_t index = FindDevice();
  if (index == TDioDevice::NoDevice) return false;
  FDeviceIndex = index;
  const int32_t clockHz = FClockHz;
  const uint32_t status = ConfigureDevice();
  FStatus = status;
  if (status != StatusSuccess) {
    // What the clients set stays for the next attempt.
    FClockHz = clockHz;
    return false;
  }
  RestoreSettings(clockHz, change);
  FWorking = true;
  if (FStreamWanted) LaunchStream();
  return true;
}

void TPortServer::RestoreSettings(int32_t clockHz, TDeviceChange& change) {
  auto refused = [&change](uint32_t status) {
    if (change.NotRestoredStatus == StatusSuccess) change.NotRestoredStatus = status;
  };
  for (uint32_t line = 0; line < TDioDevice::DigitalLineCount; ++line) {
    const uint32_t bit = 1u << line;
    if (!(FLinesSet & bit)) continue;
    const uint32_t status = FDevice.Write1(FDeviceIndex, line, (FLineLevels & bit) != 0);
    if (status == StatusSuccess) continue;
    FLinesSet &= ~bit;
    change.LinesNotRestored |= bit;
    refused(status);
  }
  // ConfigureDevice left the clock off.
  if (clockHz == 0) return;
  const uint32_t status = WriteClock(clockHz);
  if (status == StatusSuccess) {
    FClockHz = clockHz;
    return;
  }
  change.ClockNotRestored = true;
  change.ClockNotRestoredHz = clockHz;
  refused(status);
}

}  // namespace zelnor
