#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/MainLoop.h"

namespace zelnor {

// Quits a loop that did not end by itself within the time given, so that a
// fault fails the test instead of hanging it.
class TQuitGuard {
public:
  TQuitGuard(TMainLoop& loop, uint32_t timeoutMs)
      : FThread([this, &loop, timeoutMs] {
          std::unique_lock guard(FLock);
          if (!FCancelled.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return FDone; })) {
            Fired = true;
            loop.Quit();
          }
        }) {}
  TQuitGuard(const TQuitGuard&) = delete;
  TQuitGuard& operator=(const TQuitGuard&) = delete;
  ~TQuitGuard() {
    {
      std::lock_guard guard(FLock);
      FDone = true;
    }
    FCancelled.notify_one();
    FThread.join();
  }

  std::atomic<bool> Fired{false};

private:
  std::mutex FLock;
  std::condition_variable FCancelled;
  bool FDone = false;
  std::thread FThread;
};

}  // namespace zelnor
