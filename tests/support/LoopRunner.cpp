/*
 * Runs the main loop, with a 1 ms timer checking the condition and the deadline.
 */
#include "support/LoopRunner.h"

#include <chrono>

namespace zelnor {

bool RunLoopUntil(TMainLoop& loop, const std::function<bool()>& condition, uint32_t timeoutMs) {
  // An already met condition never starts the loop.
  if (condition()) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  TMainLoop::TTimerId check = loop.StartTimer(1, [&] {
    if (condition() || std::chrono::steady_clock::now() >= deadline) loop.Quit();
  });
  loop.Run();
  loop.StopTimer(check);
  // Rechecked, so a condition met at the timeout still counts.
  return condition();
}

}  // namespace zelnor
