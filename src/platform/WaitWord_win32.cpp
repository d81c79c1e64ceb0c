#include "platform/WaitWord.h"

#include <windows.h>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

void WaitWhileEquals(const std::atomic<uint32_t>& word, uint32_t value) {
  // WaitOnAddress may return without a wake-up; the loop looks again.
  while (word.load(std::memory_order_acquire) == value)
    ::WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &value, sizeof value, INFINITE);
}

void WakeOneWaiter(std::atomic<uint32_t>& word) {
  ::WakeByAddressSingle(&word);
}
