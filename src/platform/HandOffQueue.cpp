#include "platform/HandOffQueue.h"

#include <utility>

#include "platform/Thread.h"

namespace zelnor {

namespace {

// How often WaitForThread looks at the thread when no hand-off comes.
constexpr std::chrono::milliseconds ThreadEndPoll{1};

// How long a reporting thread looks whether its hand-off has run, yielding
// between looks, before it sleeps until then. An idle main thread wakes and
// serves a hand-off in tens of microseconds; a reporting thread that never
// slept needs no wake-up, a second hop per request that would also cut the
// main thread's turn short. On one core the main thread serves it during the
// first yield.
constexpr std::chrono::microseconds HandOffSpinBeforeSleep{100};

// Reporting threads that may look at once; the others sleep at once, so
// that many connections waiting together never crowd the main thread and
// the peers off the processors.
constexpr int MaxSpinningReporters = 1;

// How long the main thread, having served hand-offs, looks for the next one,
// yielding between looks, before its loop sleeps: about one loopback round
// trip, so that a peer sending its next request as soon as it has the reply
// finds it awake. Only where the process runs on several processors: on one,
// the peer and the receive thread need that processor to make the next
// request, and each yield to them would be one more switch.
constexpr std::chrono::microseconds MainSpinBeforeSleep{50};

// Yields until done() or the time is up; true when done() was. A yield with
// nothing else to run on the processor returns at once; with something, it
// runs that, the awaited thread among them when there is one core.
template <typename TDone>
bool SpinUntil(std::chrono::microseconds limit, TDone&& done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (done()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < deadline);
  return done();
}

}  // namespace

THandOffQueue::THandOffQueue(std::function<void()> wakeMain)
    : FMainThread(std::this_thread::get_id()),
      FWakeMain(std::move(wakeMain)),
      FMainSpin(RunsOnSeveralProcessors() ? MainSpinBeforeSleep : std::chrono::microseconds(0)) {}

bool THandOffQueue::IsMainThread() const {
  return std::this_thread::get_id() == FMainThread;
}

void THandOffQueue::RunOnMainThread(const TMainLoop::TRoutine& routine) {
  if (IsMainThread()) {
    RunSwallowing(routine);
    return;
  }
  TSemaphore* finished;
  bool alone;
  {
    std::lock_guard guard(FLock);
    alone = FHandOffs.empty();
    finished = &TakeFinishedSignal();
    FHandOffs.push_back({&routine, finished});
    FPendingCount.fetch_add(1, std::memory_order_seq_cst);
  }
  FQueued.notify_one();
  FWakeMain();
  AwaitFinished(*finished, alone);
  std::lock_guard guard(FLock);
  FIdleSignals.push_back(finished);
}

void THandOffQueue::AwaitFinished(TSemaphore& finished, bool alone) {
  // Behind other hand-offs the main thread is busy, and this one waits for
  // those to run first: its thread sleeps at once.
  if (!alone) {
    finished.Wait(InfiniteWait);
    return;
  }
  if (FSpinning.fetch_add(1, std::memory_order_acq_rel) < MaxSpinningReporters) {
    const bool ran = SpinUntil(HandOffSpinBeforeSleep, [&] { return finished.Wait(0); });
    FSpinning.fetch_sub(1, std::memory_order_acq_rel);
    if (ran) return;
  } else {
    FSpinning.fetch_sub(1, std::memory_order_acq_rel);
  }
  finished.Wait(InfiniteWait);
}

bool THandOffQueue::AwaitBriefly() const {
  if (FMainSpin.count() == 0) return Pending();
  return SpinUntil(FMainSpin, [this] { return Pending(); });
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
    FPendingCount.store(0, std::memory_order_seq_cst);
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
