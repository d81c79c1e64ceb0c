#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"

// The main loop on plain threads: one lock and one condition variable carry
// every kind of work to the main thread. A reporting thread queues a hand-off
// and sleeps on a word of its own, which the main thread sets once the
// routine has run, so finishing a hand-off wakes exactly that thread.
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

  struct THandOff {
    const TRoutine* Routine;
    std::atomic<uint32_t> Finished{0};
  };

  struct TTimer {
    TTimerId Id;
    std::chrono::milliseconds Interval;
    TClock::time_point Due;
    TRoutine OnTick;
  };

  // Runs every queued hand-off; true when there was one.
  bool ServeHandOffs();
  // Runs the handlers of every timer that is due; true when one ran.
  bool TickTimers();
  void Idle(bool& done);
  // Blocks until there is work, a wake-up, a quit request or a timer is due.
  void WaitForWork();
  // Blocks for at most pollMs unless a hand-off is queued.
  void WaitForHandOff(std::chrono::milliseconds poll);
  TClock::time_point NextDue() const;

  const std::thread::id FMainThread;
  std::mutex FLock;
  std::condition_variable FWork;
  std::deque<THandOff*> FHandOffs;  // guarded by FLock
  bool FWoken = false;              // guarded by FLock
  bool FQuit = false;               // guarded by FLock

  // Main thread only.
  TIdleHandler FIdleHandler;
  std::vector<TTimer> FTimers;
  TTimerId FLastTimerId = 0;
};
