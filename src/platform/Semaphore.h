#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelnor {

constexpr uint32_t InfiniteWait = 0xFFFFFFFFu;

// A counting semaphore with a maximum count. A release that would pass the
// maximum fails and changes nothing; a wait takes a time-out in milliseconds
// (0 tests without blocking, InfiniteWait waits without limit).
class TSemaphore {
public:
  TSemaphore(int32_t initialCount, int32_t maximumCount);
  TSemaphore(const TSemaphore&) = delete;
  TSemaphore& operator=(const TSemaphore&) = delete;

  bool Release(int32_t count = 1);
  bool Wait(uint32_t timeoutMs);
  int32_t Count() const;

private:
  mutable std::mutex FLock;
  std::condition_variable FAvailable;
  int32_t FCount;
  const int32_t FMaximum;
};

}  // namespace zelnor
