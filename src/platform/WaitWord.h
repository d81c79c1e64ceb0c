#pragma once

#include <atomic>
#include <cstdint>

// Sleeping on a 32-bit word until another thread changes it: the waker
// touches only the word's address, never the object, so the sleeper may drop
// the word as soon as it sees the change. On Linux this is std::atomic's own
// wait, on a futex. On Windows it is one lock and condition for all words,
// since the C++ library's atomic wait there (GCC 12 over winpthreads) can
// lose a wake-up and leave the sleeper waiting for an unrelated one.

// Returns once word no longer holds value.
void WaitWhileEquals(const std::atomic<uint32_t>& word, uint32_t value);
// Wakes one thread sleeping on word, after the word was changed.
void WakeOneWaiter(std::atomic<uint32_t>& word);
