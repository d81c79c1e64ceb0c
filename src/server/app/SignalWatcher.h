#pragma once

#include <functional>

#include "platform/Thread.h"

namespace zelnor {

// Turns the requests to end the program into a call on a thread of its own.
// On Linux these are SIGINT and SIGTERM, and nothing but the kernel runs in
// signal context: the constructor blocks both signals for the calling thread
// and every thread it creates later, so it is to be made before any other
// thread. On Windows they are the console's events (Ctrl-C, Ctrl-Break,
// closing the console, logging off, shutting down), which the system
// delivers on a thread of its own.
class TSignalWatcher final : public TThread {
public:
  TSignalWatcher();
  ~TSignalWatcher() override;

#ifdef _WIN32
  // Asks for the end as a console event does, from any thread: for the
  // service control manager's stop controls.
  static void RequestEnd();
#else
  // Blocks both signals for the calling thread and every thread it creates
  // later, for a program that must start threads (a window toolkit's)
  // before it can make the watcher.
  static void BlockWatchedSignals();
#endif

  // Starts watching; onSignal runs once, on the watcher's thread, at the
  // first request.
  void Watch(std::function<void()> onSignal);

protected:
  void Execute() override;

private:
#ifdef _WIN32
  void* FStop = nullptr;  // event that ends the watch
#else
  int FSignals = -1;  // signalfd of SIGINT and SIGTERM
  int FStop = -1;     // eventfd that ends the watch
#endif
  std::function<void()> FOnSignal;
};

}  // namespace zelnor
