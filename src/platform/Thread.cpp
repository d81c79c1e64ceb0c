/*
 * Runs a subclass's Execute on a std::thread: Run sets FEnded once the body returns or throws, and
 * Rerun joins, clears both flags and starts again.
 */
#include "platform/Thread.h"

#include <system_error>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace zelnor {

TThread::~TThread() {
  Terminate();
  WaitFor();
}

bool TThread::Start() {
  if (FStarted) return false;
  try {
    FThread = std::thread(&TThread::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  FStarted = true;
  return true;
}

bool TThread::Rerun() {
  // Requiring a returned body means the join below only reaps a thread that is finishing.
  if (!FStarted || !HasEnded()) return false;
  WaitFor();
  FStarted = false;
  FEnded.store(false, std::memory_order_release);
  FTerminated.store(false, std::memory_order_release);
  return Start();
}

void TThread::WaitFor() {
  // Joining from the thread itself would throw, so that case returns without joining.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    // A thread body's failure ends that thread only; its owner sees HasEnded().
  }
  FEnded.store(true, std::memory_order_release);
}

void NameThisThread([[maybe_unused]] const char* name) {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), name);
#endif
}

}  // namespace zelnor
