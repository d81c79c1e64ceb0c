#include "server/app/PortWatch.h"

#include <cstdio>
#include <utility>

namespace zelnor {

namespace {

uint16_t TcpPort(size_t index) { return PortLayout[index].TcpPort(); }

std::string NotWorking(uint32_t status) {
  return ": device not working (status " + std::to_string(status) + ")";
}

// "1.250 s".
std::string Seconds(uint64_t ms) {
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + std::to_string(ms % 100 / 10) +
         std::to_string(ms % 10) + " s";
}

// What the log tells of a port's device. A port the device library has no
// device for names the tag it was asked for, so that a reader can tell an
// absent device (unplugged, or a device library that presents none: its own
// line says why) from a failing one.
std::string DeviceState(TPortServer& server, size_t index) {
  if (server.Working()) return ": device working";
  if (server.DeviceIndex() == TDioDevice::NoDevice) {
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08X", static_cast<unsigned>(PortLayout[index].Tag));
    return ": no device (status " + std::to_string(server.Status()) + "): the device library has none tagged " + tag;
  }
  return NotWorking(server.Status());
}

// ": back without the clock 5000 Hz, lines 3 5 (status 87)": what a device
// that came back refused to take again.
std::string NotRestored(const TDeviceChange& change) {
  std::string refused;
  if (change.ClockNotRestored) refused = "the clock " + std::to_string(change.ClockNotRestoredHz) + " Hz";
  std::string lines;
  for (uint32_t line = 0; line < TDioDevice::DigitalLineCount; ++line)
    if (change.LinesNotRestored & (1u << line)) lines += " " + std::to_string(line);
  if (!lines.empty()) refused += (refused.empty() ? "lines" : ", lines") + lines;
  return ": back without " + refused + " (status " + std::to_string(change.NotRestoredStatus) + ")";
}

}  // namespace

bool TPortWatch::Listening(TDServerSock& socket) {
  return socket.HasListener() && !socket.ListenerEnded() && socket.ListeningPort() != 0;
}

TPortWatch::TPortWatch(TMainLoop& mainLoop, TServUnit& servers, std::string listenName, TLog log,
                       std::function<void()> onAllListening, std::function<void()> onDeviceChange)
    : FMainLoop(mainLoop),
      FServers(servers),
      FListenName(std::move(listenName)),
      FLog(std::move(log)),
      FOnAllListening(std::move(onAllListening)),
      FOnDeviceChange(std::move(onDeviceChange)) {
  FServers.SetDeviceChangeHandler([this](size_t index, const TDeviceChange& change) { TellDevice(index, change); });
  Tick();
  if (!FAllListened) Restart(StartupWatchIntervalMs);
}

TPortWatch::~TPortWatch() {
  FServers.SetDeviceChangeHandler({});
  if (FTimer != 0) FMainLoop.StopTimer(FTimer);
}

void TPortWatch::Tick() {
  bool allListening = true;
  for (size_t index = 0; index < ServerCount; ++index) {
    CheckDevice(index);
    if (!CheckListener(index)) allListening = false;
  }
  if (allListening && !FAllListened) AllListening();
}

void TPortWatch::CheckDevice(size_t index) {
  TPortServer& server = FServers.Server(index);
  bool& seen = FPorts[index].Seen;
  if (seen) return;
  seen = true;
  FLog(PortTitle(index) + DeviceState(server, index));
}

void TPortWatch::TellDevice(size_t index, const TDeviceChange& change) {
  // A change before the first look is that look's to tell.
  if (!FPorts[index].Seen) return;
  if (change.Lost) FLog(PortTitle(index) + NotWorking(change.LostStatus));
  if (change.Back) FLog(PortTitle(index) + ": device working again after " + Seconds(change.OutMs));
  if (change.ClockNotRestored || change.LinesNotRestored != 0) FLog(PortTitle(index) + NotRestored(change));
  if (change.Lost || change.Back) FOnDeviceChange();
}

bool TPortWatch::CheckListener(size_t index) {
  TPortServer& server = FServers.Server(index);
  const TListenerKeeper& keeper = server.Listener();
  const bool listening = Listening(server.Socket());
  // The housekeeping tick may have found an outage and ended it between two
  // looks: it is told all the same. A port that cannot be bound is tried
  // again and again, and is told down once.
  TPortState& told = FPorts[index];
  if (keeper.Outages() != told.OutagesTold) {
    told.OutagesTold = keeper.Outages();
    told.Down = true;
    FLog(PortTitle(index) + ": not listening");
  }
  if (told.Down && listening) {
    told.Down = false;
    FLog(PortTitle(index) + ": listening");
  }
  return listening;
}

void TPortWatch::AllListening() {
  FAllListened = true;
  std::string ports;
  for (size_t index = 0; index < ServerCount; ++index)
    ports += (index == 0 ? " " : ", ") + std::to_string(TcpPort(index));
  FLog("listening on " + FListenName + ", ports" + ports);
  Restart(RunningWatchIntervalMs);
  FOnAllListening();
}

void TPortWatch::Restart(uint32_t intervalMs) {
  if (FTimer != 0) FMainLoop.StopTimer(FTimer);
  FTimer = FMainLoop.StartTimer(intervalMs, [this] { Tick(); });
}

}  // namespace zelnor
