#pragma once

#include <cstdint>
#include <functional>

#include "platform/MainLoop.h"

namespace zelnor {

// Runs the loop on the calling (main) thread until condition holds, checked
// every millisecond, or timeoutMs has passed; the condition's last result.
bool RunLoopUntil(TMainLoop& loop, const std::function<bool()>& condition, uint32_t timeoutMs);

}  // namespace zelnor
