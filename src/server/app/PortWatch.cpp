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
std::string Seconds(uint32_t ms) {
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

}  // namespace

TPortWatch::TListener TPortWatch::ListenerOf(TDServerSock& socket) {
  if (!socket.HasListener() || socket.ListenerEnded()) return TListener::Down;
  return socket.ListeningPort() != 0 ? TListener::Listening : TListener::Starting;
}

TPortWatch::TPortWatch(TMainLoop& mainLoop, TServUnit& servers, std::string listenName, TLog log,
                       std::function<void()> onAllListening)
    : FMainLoop(mainLoop),
      FServers(servers),
      FListenName(std::move(listenName)),
      FLog(std::move(log)),
      FOnAllListening(std::move(onAllListening)) {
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
}

bool TPortWatch::CheckListener(size_t index) {
  TListener listener = ListenerOf(FServers.Server(index).Socket());
  // A listener on its way up tells nothing yet: a port that cannot be bound
  // is tried again and again, and is told down once.
  TListener& told = FPorts[index].Listener;
  if (listener != TListener::Starting && listener != told) {
    if (listener == TListener::Down)
      FLog(PortTitle(index) + ": not listening");
    else if (told == TListener::Down)
      FLog(PortTitle(index) + ": listening");
    told = listener;
  }
  return listener == TListener::Listening;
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
