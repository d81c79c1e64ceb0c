#pragma once

#include <cstdint>
#include <functional>

namespace zelnor {

class TThread;

// The program's main thread loop. One thread, the main thread (the one that
// created the loop), runs hand-offs, timer ticks and the idle step, one at a
// time. Other threads hand routines to it and wait for them; the transport's
// events reach their handlers this way, so handlers never run concurrently
// with each other or with the rest of the main thread's work.
//
// Any implementation keeps these rules:
// - RunOnMainThread from another thread returns only once the routine has run
//   on the main thread; hand-offs are served whenever the loop runs and while
//   the main thread waits in WaitForThread, also before Run and after it ended.
// - When nothing is waiting, the idle handler runs with Done = true; if it
//   leaves Done true the loop blocks until a hand-off, a wake-up, a timer tick
//   or a quit request arrives; if it sets Done to false the loop looks for
//   work again and, finding none, calls it again at once.
// - WakeUp, also posted from a handler running on the main thread, ends the
//   loop's next or current blocking wait.
// An error raised by a routine, a timer handler or the idle handler is
// swallowed and the loop goes on.
class TMainLoop {
public:
  using TRoutine = std::function<void()>;
  using TIdleHandler = std::function<void(bool& Done)>;
  using TTimerId = uint32_t;

  TMainLoop() = default;
  TMainLoop(const TMainLoop&) = delete;
  TMainLoop& operator=(const TMainLoop&) = delete;
  virtual ~TMainLoop() = default;

  // Runs routine on the main thread and waits until it has run; called on
  // the main thread, runs it at once.
  virtual void RunOnMainThread(const TRoutine& routine) = 0;
  // Any thread.
  virtual void WakeUp() = 0;
  // Main thread; an empty handler removes it.
  virtual void SetIdleHandler(TIdleHandler handler) = 0;
  // Main thread: onTick runs every intervalMs until StopTimer.
  virtual TTimerId StartTimer(uint32_t intervalMs, TRoutine onTick) = 0;
  virtual void StopTimer(TTimerId timer) = 0;
  // Main thread: returns once thread has ended (at once if it never started),
  // serving hand-offs meanwhile, so that a thread blocked in a hand-off can end.
  virtual void WaitForThread(TThread& thread) = 0;
  // Main thread: runs until Quit.
  virtual void Run() = 0;
  // Any thread: Run returns after the step in progress; a request made
  // before Run makes it return at once.
  virtual void Quit() = 0;
  virtual bool IsMainThread() const = 0;
};

}  // namespace zelnor
