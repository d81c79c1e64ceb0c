#include "platform/Thread.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif
#if defined(__linux__)
#include <pthread.h>
#endif

namespace zelnor {

bool RunsOnSeveralProcessors() {
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
  return (process & (process - 1)) != 0;
#else
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  return CPU_COUNT(&allowed) > 1;
#endif
}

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
  if (!FStarted || !HasEnded()) return false;
  WaitFor();
  FStarted = false;
  FEnded.store(false, std::memory_order_release);
  FTerminated.store(false, std::memory_order_release);
  return Start();
}

void TThread::WaitFor() {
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
