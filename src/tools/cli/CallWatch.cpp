#include "tools/cli/CallWatch.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace zelnor {

namespace {

using TClock = std::chrono::steady_clock;

// How often the watch looks at the stop flag and the clock.
constexpr auto WatchInterval = std::chrono::milliseconds(20);

class TCallWatch {
public:
  ~TCallWatch() {
    {
      std::lock_guard guard(FLock);
      FQuit = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

  void Start(const std::atomic<bool>& stop) {
    std::lock_guard guard(FLock);
    if (FThread.joinable()) return;
    FStop = &stop;
    FThread = std::thread([this] { Run(); });
  }

  void BeginConnect(std::string failureLine) {
    std::lock_guard guard(FLock);
    FConnectLine = std::move(failureLine);
    FConnectStarted = TClock::now();
  }
  void EndConnect() {
    std::lock_guard guard(FLock);
    FConnectStarted.reset();
  }
  void Watch(OVX_HANDLE handle) {
    std::lock_guard guard(FLock);
    FHandle = handle;
  }
  // Waits for a cut in progress, so that the call's owner never closes the
  // handle while the watch does.
  void Unwatch() {
    std::lock_guard guard(FLock);
    FHandle = nullptr;
  }

private:
  void Run() {
    std::unique_lock lock(FLock);
    std::optional<TClock::time_point> stopSeen;
    while (!FQuit) {
      FWake.wait_for(lock, WatchInterval);
      const bool stopping = FStop->load();
      if (stopping && !stopSeen) stopSeen = TClock::now();
      if (FConnectStarted) {
        // Nothing is open or written yet, so the program can end here.
        if (stopping) {
          std::fputs("zelnor: interrupted while connecting\n", stderr);
          _exit(ExitInterrupted);
        }
        if (TClock::now() - *FConnectStarted >= std::chrono::milliseconds(CliConnectTimeoutMs)) {
          std::fprintf(stderr, "zelnor: %s\n", FConnectLine.c_str());
          _exit(1);
        }
      }
      if (FHandle != nullptr && stopSeen && TClock::now() - *stopSeen >= std::chrono::milliseconds(StopGraceMs)) {
        // The library ends the calls in progress on it at once.
        OVX_Close(FHandle);
        FHandle = nullptr;
      }
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  bool FQuit = false;
  const std::atomic<bool>* FStop = nullptr;
  std::optional<TClock::time_point> FConnectStarted;
  std::string FConnectLine;
  OVX_HANDLE FHandle = nullptr;
  std::thread FThread;
};

TCallWatch Watch;

}  // namespace

void StartCallWatch(const std::atomic<bool>& stop) { Watch.Start(stop); }

TWatchedConnect::TWatchedConnect(std::string failureLine) { Watch.BeginConnect(std::move(failureLine)); }

TWatchedConnect::~TWatchedConnect() { Watch.EndConnect(); }

TWatchedCall::TWatchedCall(OVX_HANDLE handle) { Watch.Watch(handle); }

TWatchedCall::~TWatchedCall() { Watch.Unwatch(); }

}  // namespace zelnor
