#pragma once

#include <atomic>
#include <thread>

namespace zelnor {

// A thread object in the style the servers expect: created without running,
// started once (and run again only after its body has returned), asked to
// stop through a flag its body polls, and joined by its owner. A subclass whose Execute uses its own members must
// call Terminate() and WaitFor() in its own destructor, before they go.
class TThread {
public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  // Starts Execute on a new thread. False when the thread was started before
  // or could not be created (for example at the system's thread limit).
  bool Start();
  // Once Execute has returned: joins the thread, clears a termination
  // request and starts Execute again on a new thread. False when the body
  // still runs or was never started, or the new thread could not be created.
  bool Rerun();
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  bool Started() const { return FStarted; }
  // True once Execute has returned; never waits.
  bool HasEnded() const { return FEnded.load(std::memory_order_acquire); }
  // Joins the thread; returns at once when it was never started or is joined.
  void WaitFor();

protected:
  virtual void Execute() = 0;

private:
  void Run();

  std::thread FThread;
  bool FStarted = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FEnded{false};
};

// Names the calling thread where the system keeps thread names (Linux, up
// to 15 characters), so that tools listing a process's threads tell them
// apart; elsewhere it does nothing.
void NameThisThread(const char* name);

}  // namespace zelnor
