#pragma once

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
  // Blocks for at most poll unless a hand-off is queued.
  void WaitForHandOff(std::chrono::milliseconds poll);

  const std::thread::id FMainThread;
  const std::function<void()> FWakeMain;
  std::mutex FLock;
  std::condition_variable FQueued;
  std::deque<THandOff> FHandOffs;  // guarded by FLock
  // One per thread ever waiting at once; a deque keeps their addresses.
  std::deque<TSemaphore> FSignals;        // guarded by FLock
  std::vector<TSemaphore*> FIdleSignals;  // guarded by FLock
};

}  // namespace zelnor
