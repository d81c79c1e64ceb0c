#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Semaphore.h"

namespace zelnor {

// Runs call, swallowing what it raises: a handler's failure must not end the
// loop or the thread waiting for it.
template <typename TCall>
void RunSwallowing(TCall&& call) {
  try {
    call();
  } catch (...) {
  }
}

// The hand-offs of a main loop, whatever drives it: routines that other
// threads give the main thread (the one that made the queue), each reporting
// thread sleeping on a semaphore of its own until its routine has run, so
// that finishing a hand-off wakes exactly that thread.
//
// The semaphores belong to the queue, not to the reporting threads: the main
// thread's release may still be touching one (its notify comes after the
// count is raised) when the woken thread has already returned, or even
// ended. A semaphore is only ever put back for the next hand-off, and all of
// them go with the queue, which outlives every thread that hands off to it.
class THandOffQueue {
public:
  // wakeMain makes the main thread come round to Serve soon; any thread.
  explicit THandOffQueue(std::function<void()> wakeMain);
  THandOffQueue(const THandOffQueue&) = delete;
  THandOffQueue& operator=(const THandOffQueue&) = delete;

  bool IsMainThread() const;
  // Runs routine and returns once it has run: on the main thread at once,
  // from any other by queueing it and waking the main thread.
  void RunOnMainThread(const TMainLoop::TRoutine& routine);
  // Main thread: runs every queued routine; true when there was one.
  bool Serve();
  // Any thread, without a lock: whether a routine is queued. A main loop
  // about to sleep reads it after marking itself asleep, and the wake-up
  // comes after the routine is counted, so that one of the two sees the
  // other.
  bool Pending() const { return FPendingCount.load(std::memory_order_seq_cst) > 0; }
  // Main thread: looks for a queued routine for a moment, yielding between
  // looks, before its loop sleeps; true when one came. Requests come in
  // turns a round trip apart: the next one then finds the main thread
  // awake, and nobody sleeps or wakes anyone. At once on one processor.
  bool AwaitBriefly() const;
  // Returns once thread has ended (at once if it never started); on the main
  // thread serves hand-offs meanwhile, so that a thread blocked in one can end.
  void WaitForThread(TThread& thread);

private:
  struct THandOff {
    const TMainLoop::TRoutine* Routine;
    TSemaphore* Finished;
  };

  // A semaphore no hand-off is using; FLock held.
  TSemaphore& TakeFinishedSignal();
  // A reporting thread's wait for its routine to have run; alone when no
  // other hand-off was queued before it.
  void AwaitFinished(TSemaphore& finished, bool alone);
  // Blocks for at most poll unless a hand-off is queued.
  void WaitForHandOff(std::chrono::milliseconds poll);

  const std::thread::id FMainThread;
  const std::function<void()> FWakeMain;
  // How long AwaitBriefly looks: none on one processor.
  const std::chrono::microseconds FMainSpin;
  std::mutex FLock;
  std::condition_variable FQueued;
  std::deque<THandOff> FHandOffs;  // guarded by FLock
  // How many are queued, readable without FLock.
  std::atomic<size_t> FPendingCount{0};
  // Reporting threads looking at their semaphore instead of sleeping on it.
  std::atomic<int> FSpinning{0};
  // One per thread ever waiting at once; a deque keeps their addresses.
  std::deque<TSemaphore> FSignals;        // guarded by FLock
  std::vector<TSemaphore*> FIdleSignals;  // guarded by FLock
};

}  // namespace zelnor
