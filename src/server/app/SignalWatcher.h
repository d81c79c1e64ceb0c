#pragma once

#include <functional>

#include "platform/Thread.h"

// Turns SIGINT and SIGTERM into a call on a thread of its own, so that
// nothing but the kernel runs in signal context. The constructor blocks both
// signals for the calling thread and every thread it creates later, so it is
// to be made before any other thread.
class TSignalWatcher final : public TThread {
public:
  TSignalWatcher();
  ~TSignalWatcher() override;

  // Blocks both signals for the calling thread and every thread it creates
  // later, for a program that must start threads (a window toolkit's)
  // before it can make the watcher.
  static void BlockWatchedSignals();

  // Starts watching; onSignal runs once, on the watcher's thread, at the
  // first of the two signals.
  void Watch(std::function<void()> onSignal);

protected:
  void Execute() override;

private:
  int FSignals = -1;  // signalfd of SIGINT and SIGTERM
  int FStop = -1;     // eventfd that ends the watch
  std::function<void()> FOnSignal;
};
