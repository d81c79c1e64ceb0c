/*
 * Builds one port server per PortLayout entry, a reader for an input and a writer otherwise, and
 * drives them from the main loop. The idle step handles requests, and timers watch the devices,
 * check the listeners and return freed memory. Every callback captures this, so the destructor
 * removes the idle handler and stops the timers before the servers are freed.
 */
#include "server/app/ServUnit.h"

#include <algorithm>
#include <utility>

#include "server/app/StatusView.h"
#include "server/ports/ReadPortServer.h"
#include "server/ports/WritePortServer.h"
#include "server/transport/FreedMemory.h"

namespace zelnor {

// index must be below ServerCount. An input is named with its port index as well as its TCP port;
// an output only with its TCP port.
std::string PortTitle(size_t index) {
  const TPortLayout& layout = PortLayout[index];
  std::string port = "(port " + std::to_string(layout.TcpPort()) + ")";
  if (!layout.IsInput) return "output " + port;
  return "input " + std::to_string(layout.Port.Index) + " " + port;
}

TServUnit::TServUnit(TMainLoop& mainLoop, TDioDevice& device, uint32_t listenAddress) : FMainLoop(mainLoop) {
  for (size_t index = 0; index < ServerCount; ++index) {
    const TPortLayout& layout = PortLayout[index];
    if (layout.IsInput)
      FServers[index] = std::make_unique<TReadPortServer>(mainLoop, device);
    else
      FServers[index] = std::make_unique<TWritePortServer>(mainLoop, device);
    // A server's wake-up goes through the main loop, so that the idle step runs soon.
    FServers[index]->SetWakeUp([this] { WakeUp(); });
    FServers[index]->Socket().SetAddress(listenAddress);
    FServers[index]->BindDevice(layout.Tag, layout.IsInput);
  }
  FMainLoop.SetIdleHandler([this](bool& Done) { AppIdle(Done); });
  FWatchTimer = FMainLoop.StartTimer(DeviceWatchIntervalMs, [this] { WatchDevices(); });
  FHousekeepingTimer = FMainLoop.StartTimer(HousekeepingIntervalMs, [this] { Housekeeping(); });
  FMemoryTimer = FMainLoop.StartTimer(FreedMemoryCheckIntervalMs, [] { ReturnFreedMemoryLeftOver(); });
}

TServUnit::~TServUnit() {
  FMainLoop.SetIdleHandler({});
  FMainLoop.StopTimer(FMemoryTimer);
  FMainLoop.StopTimer(FHousekeepingTimer);
  FMainLoop.StopTimer(FWatchTimer);
  for (auto& server : FServers) server.reset();
}

void TServUnit::AppIdle(bool& Done) {
  // A connection that went frees its slot now rather than at the next tick.
  if (DisconnectPending) {
    // Cleared before Housekeeping, so a disconnection seen during it sets the flag again for the
    // next idle step.
    DisconnectPending = false;
    Housekeeping();
  }
  for (auto& server : FServers) {
    server->ProcessRequests();
    // Done is only ever set false here: any server with pending requests asks for another idle
    // step.
    if (server->Pending()) Done = false;
  }
  // A stream that ended wakes the loop, so that its device is looked for
  // again at once rather than at the next tick.
  WatchDevices();
}

void TServUnit::SetDeviceRecovery(const TDeviceRecovery& recovery) {
  FRecovery = recovery;
  // Retries shorter than the watch's tick are watched at their own pace.
  FMainLoop.StopTimer(FWatchTimer);
  // A 50 ms retry makes the watch tick every 50 ms; a 500 ms retry leaves it at
  // DeviceWatchIntervalMs, 100 ms.
  const uint32_t tickMs = std::min(DeviceWatchIntervalMs, recovery.RetryIntervalMs);
  FWatchTimer = FMainLoop.StartTimer(tickMs, [this] { WatchDevices(); });
}

void TServUnit::WatchDevices() {
  for (size_t index = 0; index < ServerCount; ++index) {
    const TDeviceChange change = FServers[index]->WatchDevice(FRecovery);
    // The handler, when one is set, hears only of changes where a device was lost or came back.
    if ((change.Lost || change.Back) && FOnDeviceChange) FOnDeviceChange(index, change);
  }
}

void TServUnit::Housekeeping() {
  for (auto& server : FServers) server->CheckListener();
}

void TServUnit::WakeUp() {
  FMainLoop.WakeUp();
}

std::vector<std::string> TServUnit::RebuildStatus() {
  std::array<TPortServer*, ServerCount> servers;
  // Raw pointers for the status builder; FServers keeps ownership.
  for (size_t index = 0; index < ServerCount; ++index) servers[index] = FServers[index].get();
  return RebuildStatusLines(servers);
}

}  // namespace zelnor
