#include "platform/QtMainLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimerEvent>
#include <stdexcept>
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

QAbstractEventDispatcher* MainThreadDispatcher() {
  QCoreApplication* application = QCoreApplication::instance();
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
    : FMainThread(std::this_thread::get_id()),
      FDispatcher(MainThreadDispatcher()),
      FEventLoop(std::make_unique<QEventLoop>()),
      FTimerHost(std::make_unique<TTimerHost>(*this)) {
  QObject::connect(FDispatcher, &QAbstractEventDispatcher::awake, FTimerHost.get(), [this] { Awake(); });
  QObject::connect(FDispatcher, &QAbstractEventDispatcher::aboutToBlock, FTimerHost.get(), [this] { AboutToBlock(); });
}

TQtMainLoop::~TQtMainLoop() = default;

void TQtMainLoop::RunOnMainThread(const TRoutine& routine) {
  if (IsMainThread()) {
    RunSwallowing(routine);
    return;
  }
  THandOff handOff{&routine};
  {
    std::lock_guard guard(FLock);
    FHandOffs.push_back(&handOff);
  }
  FHandOffQueued.notify_one();
  FDispatcher->wakeUp();
  while (handOff.Finished.load(std::memory_order_acquire) == 0)
    handOff.Finished.wait(0, std::memory_order_acquire);
}

void TQtMainLoop::WakeUp() {
  FDispatcher->wakeUp();
}

void TQtMainLoop::SetIdleHandler(TIdleHandler handler) {
  FIdleHandler = std::move(handler);
}

TMainLoop::TTimerId TQtMainLoop::StartTimer(uint32_t intervalMs, TRoutine onTick) {
  int id = FTimerHost->startTimer(std::chrono::milliseconds(intervalMs), Qt::PreciseTimer);
  if (id == 0) throw std::runtime_error("no Qt timer could be started");
  FTimers[id] = std::move(onTick);
  return static_cast<TTimerId>(id);
}

void TQtMainLoop::StopTimer(TTimerId timer) {
  int id = static_cast<int>(timer);
  if (FTimers.erase(id) != 0) FTimerHost->killTimer(id);
}

void TQtMainLoop::WaitForThread(TThread& thread) {
  if (IsMainThread()) {
    while (thread.Started() && !thread.HasEnded()) {
      ServeHandOffs();
      WaitForHandOff(ThreadEndPoll);
    }
  }
  thread.WaitFor();
}

void TQtMainLoop::Run() {
  {
    std::lock_guard guard(FLock);
    if (std::exchange(FQuit, false)) return;
  }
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
  return std::this_thread::get_id() == FMainThread;
}

void TQtMainLoop::Awake() {
  if (FInStep) return;
  FInStep = true;
  ServeHandOffs();
  if (TakeQuitWhileRunning()) FEventLoop->exit();
  FInStep = false;
}

void TQtMainLoop::AboutToBlock() {
  if (FInStep) return;
  FInStep = true;
  ServeHandOffs();
  if (TakeQuitWhileRunning())
    FEventLoop->exit();
  else
    Idle();
  FInStep = false;
}

bool TQtMainLoop::ServeHandOffs() {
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

bool TQtMainLoop::TakeQuitWhileRunning() {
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
  if (timer == FTimers.end()) return;
  // A handler may start or stop timers, its own among them.
  TRoutine onTick = timer->second;
  RunSwallowing(onTick);
}

void TQtMainLoop::WaitForHandOff(std::chrono::milliseconds poll) {
  std::unique_lock guard(FLock);
  FHandOffQueued.wait_for(guard, poll, [this] { return !FHandOffs.empty(); });
}
