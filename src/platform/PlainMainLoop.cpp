#include "platform/PlainMainLoop.h"

#include <algorithm>
#include <utility>

#include "platform/Thread.h"

namespace {

// How often WaitForThread looks at the thread when no hand-off comes.
constexpr std::chrono::milliseconds ThreadEndPoll{1};

template <typename TCall>
void RunSwallowing(TCall&& call) {
  try {
    call();
  } catch (...) {
    // A handler's failure must not end the loop or the thread waiting for it.
  }
}

}  // namespace

TPlainMainLoop::TPlainMainLoop() : FMainThread(std::this_thread::get_id()) {}

TPlainMainLoop::~TPlainMainLoop() = default;

void TPlainMainLoop::RunOnMainThread(const TRoutine& routine) {
  if (IsMainThread()) {
    RunSwallowing(routine);
    return;
  }
  THandOff handOff{&routine};
  {
    std::lock_guard guard(FLock);
    FHandOffs.push_back(&handOff);
  }
  FWork.notify_one();
  while (handOff.Finished.load(std::memory_order_acquire) == 0)
    handOff.Finished.wait(0, std::memory_order_acquire);
}

void TPlainMainLoop::WakeUp() {
  {
    std::lock_guard guard(FLock);
    FWoken = true;
  }
  FWork.notify_one();
}

void TPlainMainLoop::SetIdleHandler(TIdleHandler handler) {
  FIdleHandler = std::move(handler);
}

TMainLoop::TTimerId TPlainMainLoop::StartTimer(uint32_t intervalMs, TRoutine onTick) {
  std::chrono::milliseconds interval{intervalMs};
  FTimers.push_back({++FLastTimerId, interval, TClock::now() + interval, std::move(onTick)});
  return FLastTimerId;
}

void TPlainMainLoop::StopTimer(TTimerId timer) {
  std::erase_if(FTimers, [timer](const TTimer& each) { return each.Id == timer; });
}

void TPlainMainLoop::WaitForThread(TThread& thread) {
  if (IsMainThread()) {
    while (thread.Started() && !thread.HasEnded()) {
      ServeHandOffs();
      WaitForHandOff(ThreadEndPoll);
    }
  }
  thread.WaitFor();
}

void TPlainMainLoop::Run() {
  for (;;) {
    bool woken;
    {
      std::lock_guard guard(FLock);
      if (std::exchange(FQuit, false)) return;
      woken = std::exchange(FWoken, false);
    }
    bool served = ServeHandOffs();
    bool ticked = TickTimers();
    if (woken || served || ticked) continue;
    bool done = true;
    Idle(done);
    if (done) WaitForWork();
  }
}

void TPlainMainLoop::Quit() {
  {
    std::lock_guard guard(FLock);
    FQuit = true;
  }
  FWork.notify_one();
}

bool TPlainMainLoop::IsMainThread() const {
  return std::this_thread::get_id() == FMainThread;
}

bool TPlainMainLoop::ServeHandOffs() {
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
    handOff->Finished.notify_one();
  }
  return !batch.empty();
}

bool TPlainMainLoop::TickTimers() {
  auto now = TClock::now();
  std::vector<TTimerId> due;
  for (const TTimer& timer : FTimers)
    if (timer.Due <= now) due.push_back(timer.Id);
  for (TTimerId id : due) {
    // A handler may start or stop timers, its own among them.
    auto timer = std::find_if(FTimers.begin(), FTimers.end(), [id](const TTimer& each) { return each.Id == id; });
    if (timer == FTimers.end()) continue;
    timer->Due = now + timer->Interval;
    TRoutine onTick = timer->OnTick;
    RunSwallowing(onTick);
  }
  return !due.empty();
}

void TPlainMainLoop::Idle(bool& done) {
  if (!FIdleHandler) return;
  TIdleHandler handler = FIdleHandler;
  RunSwallowing([&] { handler(done); });
}

void TPlainMainLoop::WaitForWork() {
  std::unique_lock guard(FLock);
  auto hasWork = [this] { return !FHandOffs.empty() || FWoken || FQuit; };
  if (FTimers.empty())
    FWork.wait(guard, hasWork);
  else
    FWork.wait_until(guard, NextDue(), hasWork);
}

void TPlainMainLoop::WaitForHandOff(std::chrono::milliseconds poll) {
  std::unique_lock guard(FLock);
  FWork.wait_for(guard, poll, [this] { return !FHandOffs.empty(); });
}

TPlainMainLoop::TClock::time_point TPlainMainLoop::NextDue() const {
  auto next = TClock::time_point::max();
  for (const TTimer& timer : FTimers) next = std::min(next, timer.Due);
  return next;
}
