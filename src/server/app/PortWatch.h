#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/MainLoop.h"
#include "server/app/ServUnit.h"

namespace zelnor {

// How often the watch looks at the ports until every one listens, so that
// readiness is told within a few milliseconds of the fact.
constexpr uint32_t StartupWatchIntervalMs = 20;
// How often it looks once every port has listened: device faults and lost
// listeners reach the log within this time.
constexpr uint32_t RunningWatchIntervalMs = 1000;

// Tells what an operator of an unattended server wants to read in its log,
// each event once, when it happens: every port's device state as first seen,
// a device that goes out of service (with its status) and one that comes
// back (with the time it was out), never a line per retry, the first moment all four ports listen (which also
// calls onAllListening), and a port that stops listening or listens again.
// Looks at the port servers from a main loop timer; main thread only.
class TPortWatch {
public:
  using TLog = std::function<void(const std::string& line)>;

  // listenName is the address the ports listen on, as the log shows it.
  // onDeviceChange is called after each device change the log tells.
  TPortWatch(TMainLoop& mainLoop, TServUnit& servers, std::string listenName, TLog log,
             std::function<void()> onAllListening, std::function<void()> onDeviceChange);
  ~TPortWatch();
  TPortWatch(const TPortWatch&) = delete;
  TPortWatch& operator=(const TPortWatch&) = delete;

private:
  // What the log last told of one port: its device, and the listener
  // outages it told (the last one still going on when Down).
  struct TPortState {
    bool Seen = false;
    uint64_t OutagesTold = 0;
    bool Down = false;
  };

  static bool Listening(TDServerSock& socket);
  void Tick();
  void CheckDevice(size_t index);
  void TellDevice(size_t index, const TDeviceChange& change);
  // True while the port listens. Logs each outage of the listener once, as it
  // begins, and its end; the first time every port listens is
  // AllListening's to tell.
  bool CheckListener(size_t index);
  void AllListening();
  void Restart(uint32_t intervalMs);

  TMainLoop& FMainLoop;
  TServUnit& FServers;
  const std::string FListenName;
  const TLog FLog;
  const std::function<void()> FOnAllListening;
  const std::function<void()> FOnDeviceChange;
  std::array<TPortState, ServerCount> FPorts;
  bool FAllListened = false;
  TMainLoop::TTimerId FTimer = 0;
};

}  // namespace zelnor
