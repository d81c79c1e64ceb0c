#include "platform/HandOffQueue.h"

#include <utility>

#include "platform/Thread.h"

namespace zelnor {

namespace {

// How often WaitForThread looks at the thread when no hand-off comes.
constexpr std::chrono::milliseconds ThreadEndPoll{1};

// Yields a reporting thread makes, looking at its semaphore after each,
// before it sleeps on it. A hand-off is served in a few microseconds; on one
// core the main thread serves it during the first yield, and a thread that
// never slept needs no wake-up, which would also cut the main thread's turn
// short.
constexpr int HandOffYieldsBeforeSleep = 12;

void WaitYieldingFirst(TSemaphore& semaphore) {
  for (int yields = 0; yields < HandOffYieldsBeforeSleep; ++yields) {
    if (semaphore.Wait(0)) return;
    std::this_thread::yield();
  }
  semaphore.Wait(InfiniteWait);
}

}  // namespace

THandOffQueue::THandOffQueue(std::function<void()> wakeMain)
    : FMainThread(std::this_thread::get_id()), FWakeMain(std::move(wakeMain)) {}

bool THandOffQueue::IsMainThread() const {
  return std::this_thread::get_id() == FMainThread;
}

void THandOffQueue::RunOnMainThread(const TMainLoop::TRoutine& routine) {
  if (IsMainThread()) {
    RunSwallowing(routine);
    return;
  }
  TSemaphore* finished;
  {
    std::lock_guard guard(FLock);
    finished = &TakeFinishedSignal();
    FHandOffs.push_back({&routine, finished});
  }
  FQueued.notify_one();
  FWakeMain();
  WaitYieldingFirst(*finished);
  std::lock_guard guard(FLock);
  FIdleSignals.push_back(finished);
}

TSemaphore& THandOffQueue::TakeFinishedSignal() {
  if (FIdleSignals.empty()) return FSignals.emplace_back(0, 1);
  TSemaphore* signal = FIdleSignals.back();
  FIdleSignals.pop_back();
  return *signal;
}

bool THandOffQueue::Serve() {
  std::deque<THandOff> batch;
  {
    std::lock_guard guard(FLock);
    batch.swap(FHandOffs);
  }
  for (const THandOff& handOff : batch) {
    RunSwallowing(*handOff.Routine);
    // The routine lives in the reporting thread's frame, which may be gone
    // once the release is seen; the semaphore stays (see the header).
    handOff.Finished->Release();
  }
  return !batch.empty();
}

void THandOffQueue::WaitForThread(TThread& thread) {
  if (IsMainThread()) {
    while (thread.Started() && !thread.HasEnded()) {
      Serve();
      WaitForHandOff(ThreadEndPoll);
    }
  }
  thread.WaitFor();
}

void THandOffQueue::WaitForHandOff(std::chrono::milliseconds poll) {
  std::unique_lock guard(FLock);
  FQueued.wait_for(guard, poll, [this] { return !FHandOffs.empty(); });
}

}  // namespace zelnor
