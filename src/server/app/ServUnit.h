#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Socket.h"
#include "protocol/PortTable.h"
#include "server/ports/DioDevice.h"
#include "server/ports/PortServer.h"

namespace zelnor {

// One entry of the fixed port layout: the device's EEPROM tag, whose low 16
// bits are also the TCP port, and its direction.
struct TPortLayout {
  uint32_t Tag;
  bool IsInput;
  protocol::TPortRef Port;

  constexpr uint16_t TcpPort() const { return Port.TcpPort(); }
};

constexpr size_t ServerCount = protocol::ServerPortCount;

// How often the unit looks at the ports' devices: a device that went out of
// service is noticed within this time, and looked for again when its retry
// is due.
constexpr uint32_t DeviceWatchIntervalMs = 100;

// The period of the housekeeping tick: ended connections are freed and ended
// listeners started again (after their wait) at least this often, whatever
// the clients do.
constexpr uint32_t HousekeepingIntervalMs = 100;

// The protocol's server ports, in its order.
constexpr std::array<TPortLayout, ServerCount> PortLayout = [] {
  std::array<TPortLayout, ServerCount> layout{};
  for (size_t index = 0; index < ServerCount; ++index) {
    const protocol::TPortRef port = protocol::ServerPorts[index];
    layout[index] = {port.DeviceTag(), port.IsInput, port};
  }
  return layout;
}();

// "input 1 (port 60689)", "output (port 60672)": a port as the log names it.
std::string PortTitle(size_t index);

// The server program's core, whatever shows its window: the table of port
// servers, driven from the main loop's idle step. Main thread only.
class TServUnit {
public:
  using TDeviceChangeHandler = std::function<void(size_t index, const TDeviceChange& change)>;

  // Creates and binds the port servers in index order, each stored before
  // it is bound and listening on listenAddress (network byte order), then
  // installs the idle step, the device watch and the housekeeping tick.
  TServUnit(TMainLoop& mainLoop, TDioDevice& device, uint32_t listenAddress = AnyAddress());
  // Removes the idle step, the device watch and the housekeeping tick, then
  // frees the port servers in index order.
  ~TServUnit();
  TServUnit(const TServUnit&) = delete;
  TServUnit& operator=(const TServUnit&) = delete;

  // After a disconnection, one listener check over every port; then one
  // round of request handling, asking to be called again at once (Done
  // false) while some port still has requests pending.
  void AppIdle(bool& Done);
  // Ends the main loop's wait so that the idle step runs soon.
  void WakeUp();
  // The status view's lines, after a listener check of every port.
  std::vector<std::string> RebuildStatus();

  TPortServer& Server(size_t index) { return *FServers[index]; }

  // Whether a port whose device went missing or failed looks for it again
  // (the default) and how often, or stays out of service until the program
  // restarts.
  void SetDeviceRecovery(const TDeviceRecovery& recovery);
  // Told of every device that goes out of service or comes back; none
  // removes the handler.
  void SetDeviceChangeHandler(TDeviceChangeHandler handler) { FOnDeviceChange = std::move(handler); }

private:
  // One look at every port's device, telling what changed.
  void WatchDevices();
  // One listener check of every port: what must not wait for a client to
  // come or go.
  void Housekeeping();

  TMainLoop& FMainLoop;
  TDeviceRecovery FRecovery;
  TDeviceChangeHandler FOnDeviceChange;
  TMainLoop::TTimerId FWatchTimer = 0;
  TMainLoop::TTimerId FMemoryTimer = 0;
  TMainLoop::TTimerId FHousekeepingTimer = 0;
  std::array<std::unique_ptr<TPortServer>, ServerCount> FServers;
};

}  // namespace zelnor
