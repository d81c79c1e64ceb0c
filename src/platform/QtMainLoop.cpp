/*
 * Drives the main loop from Qt's event dispatcher on the application thread. The dispatcher's
 * awake and aboutToBlock signals serve the hand-off queue and honour a pending quit by exiting the
 * loop's own QEventLoop. Only aboutToBlock also runs the idle handler. Timers are Qt timers on a
 * helper QObject, whose timer ids key the routines in FTimers. FInStep keeps a step from starting
 * inside one already running.
 */
#include "platform/QtMainLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimerEvent>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace zelnor {

namespace {

QAbstractEventDispatcher* MainThreadDispatcher() {
  QCoreApplication* application = QCoreApplication::instance();
  // Throws when there is no application object or this is not its thread, since the dispatcher
  // instance belongs to the calling thread.
  if (!application || application->thread() != QThread::currentThread())
    throw std::logic_error("the Qt main loop is made on the application object's thread, after that object");
  return QAbstractEventDispatcher::instance();
}

}  // namespace

// Receives the ticks of the loop's timers and anchors the connections to the
// dispatcher, so that destroying it ends both.
class TQtMainLoop::TTimerHost final : public QObject {
public:
  explicit TTimerHost(TQtMainLoop& loop) : FLoop(loop) {}

protected:
  void timerEvent(QTimerEvent* event) override { FLoop.Tick(event->timerId()); }

private:
  TQtMainLoop& FLoop;
};

TQtMainLoop::TQtMainLoop()
    : FDispatcher(MainThreadDispatcher()),
      FHandOffs([this] { FDispatcher->wakeUp(); }),
      FEventLoop(std::make_unique<QEventLoop>()),
      FTimerHost(std::make_unique<TTimerHost>(*this)) {
  QObject::connect(FDispatcher, &QAbstractEventDispatcher::awake, FTimerHost.get(), [this] { Awake(); });
  QObject::connect(FDispatcher, &QAbstractEventDispatcher::aboutToBlock, FTimerHost.get(), [this] { AboutToBlock(); });
}

TQtMainLoop::~TQtMainLoop() = default;

void TQtMainLoop::RunOnMainThread(const TRoutine& routine) {
  FHandOffs.RunOnMainThread(routine);
}

void TQtMainLoop::WakeUp() {
  FDispatcher->wakeUp();
}

void TQtMainLoop::SetIdleHandler(TIdleHandler handler) {
  FIdleHandler = std::move(handler);
}

TMainLoop::TTimerId TQtMainLoop::StartTimer(uint32_t intervalMs, TRoutine onTick) {
  int id = FTimerHost->startTimer(std::chrono::milliseconds(intervalMs), Qt::PreciseTimer);
  // Qt returns 0 when it cannot start a timer.
  if (id == 0) throw std::runtime_error("no Qt timer could be started");
  FTimers[id] = std::move(onTick);
  return static_cast<TTimerId>(id);
}

void TQtMainLoop::StopTimer(TTimerId timer) {
  int id = static_cast<int>(timer);
  // Only ids still in FTimers are killed, so an unknown or already stopped id changes nothing.
  if (FTimers.erase(id) != 0) FTimerHost->killTimer(id);
}

void TQtMainLoop::WaitForThread(TThread& thread) {
  FHandOffs.WaitForThread(thread);
}

void TQtMainLoop::Run() {
  {
    std::lock_guard guard(FLock);
    // A quit requested before Run is consumed here and Run returns at once.
    if (std::exchange(FQuit, false)) return;
  }
  // FRunning lets TakeQuitWhileRunning leave a quit made outside Run pending for the next Run,
  // instead of exiting an event loop that is not executing.
  FRunning = true;
  FEventLoop->exec();
  FRunning = false;
}

void TQtMainLoop::Quit() {
  {
    std::lock_guard guard(FLock);
    FQuit = true;
  }
  FDispatcher->wakeUp();
}

bool TQtMainLoop::IsMainThread() const {
  return FHandOffs.IsMainThread();
}

void TQtMainLoop::Awake() {
  if (FInStep) return;
  FInStep = true;
  FHandOffs.Serve();
  // Unlike AboutToBlock, a wake-up never reaches the idle step, so a WakeUp only serves hand-offs
  // and quits.
  if (TakeQuitWhileRunning()) FEventLoop->exit();
  FInStep = false;
}

void TQtMainLoop::AboutToBlock() {
  if (FInStep) return;
  FInStep = true;
  FHandOffs.Serve();
  if (TakeQuitWhileRunning())
    FEventLoop->exit();
  else
    Idle();
  FInStep = false;
}

bool TQtMainLoop::TakeQuitWhileRunning() {
  // FRunning is read without the lock because only the main thread touches it.
  if (!FRunning) return false;
  std::lock_guard guard(FLock);
  return std::exchange(FQuit, false);
}

void TQtMainLoop::Idle() {
  if (!FIdleHandler) return;
  TIdleHandler handler = FIdleHandler;
  bool done = true;
  RunSwallowing([&] { handler(done); });
  // Waking our own dispatcher keeps it from sleeping, so it comes round and
  // is about to block again at once.
  if (!done) FDispatcher->wakeUp();
}

void TQtMainLoop::Tick(int qtTimerId) {
  auto timer = FTimers.find(qtTimerId);
  // A tick for an id no longer in FTimers runs nothing.
  if (timer == FTimers.end()) return;
  // A handler may start or stop timers, its own among them.
  TRoutine onTick = timer->second;
  RunSwallowing(onTick);
}

}  // namespace zelnor
