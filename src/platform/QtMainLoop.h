#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/HandOffQueue.h"
#include "platform/MainLoop.h"

class QAbstractEventDispatcher;
class QEventLoop;

namespace zelnor {

// The main loop on the Qt event loop of the thread that creates it, which
// must be the thread of the application object (QCoreApplication or one of
// its subclasses, made before this loop). Window events, hand-offs, timer
// ticks and the idle step all run there, one at a time.
//
// Other threads never pass Qt objects to the main thread: they queue their
// hand-off under a lock of our own and wake the event dispatcher. The main
// thread serves the queue whenever the dispatcher wakes or is about to
// block, so hand-offs also run inside any event loop a window opens (a modal
// dialog) and while test code pumps events. The idle step runs only when the
// dispatcher is about to block; when it asks for a repeat, the loop wakes its
// own dispatcher, which makes the dispatcher come round again instead of
// sleeping.
class TQtMainLoop final : public TMainLoop {
public:
  TQtMainLoop();
  ~TQtMainLoop() override;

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
  class TTimerHost;

  // The dispatcher woke: hand-offs only, never the idle step.
  void Awake();
  // The dispatcher is about to block: hand-offs, a quit request, then the
  // idle step.
  void AboutToBlock();
  // True when a quit request is pending and Run is running; consumes it.
  bool TakeQuitWhileRunning();
  void Idle();
  void Tick(int qtTimerId);

  QAbstractEventDispatcher* const FDispatcher;  // the main thread's, owned by Qt
  THandOffQueue FHandOffs;

  std::mutex FLock;
  bool FQuit = false;  // guarded by FLock

  // Main thread only.
  std::unique_ptr<QEventLoop> FEventLoop;
  std::unique_ptr<TTimerHost> FTimerHost;
  std::map<int, TRoutine> FTimers;  // by Qt's timer id
  TIdleHandler FIdleHandler;
  bool FRunning = false;
  // Set while the loop's own work runs, so that an event loop nested in it
  // (a modal dialog opened by a handler) does not start another step inside.
  bool FInStep = false;
};

}  // namespace zelnor
