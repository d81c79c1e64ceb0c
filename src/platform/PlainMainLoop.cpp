/*
 * Implements the main loop on one mutex and condition variable. WakeUp, Quit and the hand-off
 * queue's NoteHandOff each set a flag under FLock and notify. Run clears these flags each round,
 * then serves hand-offs and ticks due timers. Only when none of these did anything does it run the
 * idle handler, then sleep in WaitForWork until a flag is set or the earliest timer is due.
 */
#include "platform/PlainMainLoop.h"

#include <algorithm>
#include <utility>

namespace zelnor {

TPlainMainLoop::TPlainMainLoop() = default;

TPlainMainLoop::~TPlainMainLoop() = default;

void TPlainMainLoop::RunOnMainThread(const TRoutine& routine) {
  FHandOffs.RunOnMainThread(routine);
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
  FHandOffs.WaitForThread(thread);
}

void TPlainMainLoop::Run() {
  for (;;) {
    bool woken;
    {
      std::lock_guard guard(FLock);
      // The quit is consumed here, so a Quit before Run makes it return at once, and a later Run
      // starts afresh.
      if (std::exchange(FQuit, false)) return;
      woken = std::exchange(FWoken, false);
      // Cleared before Serve runs: a hand-off queued during Serve sets it again, so WaitForWork
      // will not sleep past it.
      FHandOffQueued = false;
    }
    bool served = FHandOffs.Serve();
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
  return FHandOffs.IsMainThread();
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
    // The next due time counts from now, so a late round ticks once instead of catching up.
    timer->Due = now + timer->Interval;
    // The copy keeps the handler alive if it stops its own timer, which erases this element.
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
  // Checked under FLock before sleeping, so a notify sent between the round and this wait is not
  // lost.
  auto hasWork = [this] { return FHandOffQueued || FWoken || FQuit; };
  if (FTimers.empty())
    FWork.wait(guard, hasWork);
  else
    FWork.wait_until(guard, NextDue(), hasWork);
}

void TPlainMainLoop::NoteHandOff() {
  {
    std::lock_guard guard(FLock);
    FHandOffQueued = true;
  }
  FWork.notify_one();
}

TPlainMainLoop::TClock::time_point TPlainMainLoop::NextDue() const {
  auto next = TClock::time_point::max();
  for (const TTimer& timer : FTimers) next = std::min(next, timer.Due);
  return next;
}

}  // namespace zelnor
