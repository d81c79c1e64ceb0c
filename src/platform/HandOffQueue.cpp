#include "platform/HandOffQueue.h"

#include <utility>

#include "platform/Thread.h"
#include "platform/WaitWord.h"

namespace {

// How often WaitForThread looks at the thread when no hand-off comes.
constexpr std::chrono::milliseconds ThreadEndPoll{1};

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
  THandOff handOff{&routine};
  {
    std::lock_guard guard(FLock);
    FHandOffs.push_back(&handOff);
  }
  FQueued.notify_one();
  FWakeMain();
  WaitWhileEquals(handOff.Finished, 0);
}

bool THandOffQueue::Serve() {
  std::deque<THandOff*> batch;
  {
    std::lock_guard guard(FLock);
    batch.swap(FHandOffs);
  }
  for (THandOff* handOff : batch) {
    RunSwallowing(*handOff->Routine);
    // The reporting thread may return and drop handOff as soon as it sees
    // the flag; notify touches only the address, never the object.
    handOff->Finished.store(1, std::memory_order_release);
    WakeOneWaiter(handOff->Finished);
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
