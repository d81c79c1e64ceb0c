#pragma once

#include <cstdint>
#include <functional>

namespace zelnor {

// What this process holds, read from /proc, so that a test can show that an
// object gave back every descriptor and thread it took.
int CountOpenDescriptors();
int CountThreads();

// Polls condition every millisecond until it holds or timeoutMs has passed;
// its last result.
bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs);

}  // namespace zelnor
