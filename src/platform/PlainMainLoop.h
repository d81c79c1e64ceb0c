#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/HandOffQueue.h"
#include "platform/MainLoop.h"

namespace zelnor {

// The main loop on plain threads: one lock and one condition variable tell
// the main thread of every kind of work, hand-offs (queued apart), wake-ups,
// quit requests; due timers end its wait by themselves.
class TPlainMainLoop final : public TMainLoop {
public:
  TPlainMainLoop();
  ~TPlainMainLoop() override;

  void RunOnMainThread(const TRoutine& routine) override;
  void WakeUp() override;
  void SetIdleHandler(TIdleHandler handler) override;
  TTimerId StartTimer(uint32_t intervalMs, TRoutine onTick) override;
  void StopTimer(TTimerId timer) override;
  void WaitForThread(TThread& thread) override;
  void Run() override;
  void Quit() override;
  bool IsMainThread() const override;

private:
  using TClock = std::chrono::steady_clock;

  struct TTimer {
    TTimerId Id;
    std::chrono::milliseconds Interval;
    TClock::time_point Due;
    TRoutine OnTick;
  };

  // Runs the handlers of every timer that is due; true when one ran.
  bool TickTimers();
  void Idle(bool& done);
  // Blocks until there is work, a wake-up, a quit request or a timer is due.
  void WaitForWork();
  // The hand-off queue's wake-up: a hand-off is waiting.
  void NoteHandOff();
  TClock::time_point NextDue() const;

  std::mutex FLock;
  std::condition_variable FWork;
  bool FHandOffQueued = false;  // guarded by FLock
  bool FWoken = false;          // guarded by FLock
  bool FQuit = false;           // guarded by FLock
  THandOffQueue FHandOffs{[this] { NoteHandOff(); }};

  // Main thread only.
  TIdleHandler FIdleHandler;
  std::vector<TTimer> FTimers;
  TTimerId FLastTimerId = 0;
};

}  // namespace zelnor
