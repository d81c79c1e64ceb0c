/*
 * Counts this process's open descriptors and threads from the entries under /proc/self, and polls
 * a condition until a deadline.
 */
#include "support/ProcessResources.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace zelnor {

namespace {

int CountEntries(const char* folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

}  // namespace

int CountOpenDescriptors() {
  // The iterator's own descriptor is open while counting; leave it out.
  return CountEntries("/proc/self/fd") - 1;
}

int CountThreads() {
  return CountEntries("/proc/self/task");
}

bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is checked before the clock, so one already true returns without sleeping.
  while (!condition()) {
    // Rechecked at the deadline, so a condition met during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zelnor
