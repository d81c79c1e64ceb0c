#include "platform/Semaphore.h"

#include <chrono>

namespace zelnor {

TSemaphore::TSemaphore(int32_t initialCount, int32_t maximumCount)
    : FCount(initialCount), FMaximum(maximumCount) {}

bool TSemaphore::Release(int32_t count) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (count <= 0 || count > FMaximum - FCount) return false;
    FCount += count;
  }
  if (count == 1)
    FAvailable.notify_one();
  else
    FAvailable.notify_all();
  return true;
}

bool TSemaphore::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(FLock);
  auto available = [this] { return FCount > 0; };
  // A wait with an expired deadline still reaches the kernel, which sleeps
  // the thread for its timer slack; a zero wait is a test and never blocks.
  if (timeoutMs == 0) {
    if (!available()) return false;
  } else if (timeoutMs == InfiniteWait)
    FAvailable.wait(guard, available);
  else if (!FAvailable.wait_for(guard, std::chrono::milliseconds(timeoutMs), available))
    return false;
  --FCount;
  return true;
}

int32_t TSemaphore::Count() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCount;
}

}  // namespace zelnor
