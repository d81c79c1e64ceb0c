/*
 * Wraps std::atomic wait and notify; the loop waits again until the word has changed.
 */
#include "platform/WaitWord.h"

void WaitWhileEquals(const std::atomic<uint32_t>& word, uint32_t value) {
  while (word.load(std::memory_order_acquire) == value) word.wait(value, std::memory_order_acquire);
}

void WakeOneWaiter(std::atomic<uint32_t>& word) {
  word.notify_one();
}
