#pragma once

#include <chrono>
#include <functional>

namespace zelnor {

// The clock every long-lived timer of the server reads: monotonic and 64 bits
// wide, so that no deadline wraps however long the program runs.
using TSteadyClock = std::chrono::steady_clock;

// Where a timer reads the time; tests put a shifted clock in its place.
using TTimeSource = std::function<TSteadyClock::time_point()>;

inline TSteadyClock::time_point SteadyNow() { return TSteadyClock::now(); }

}  // namespace zelnor
