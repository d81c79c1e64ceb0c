#pragma once

#include <chrono>
#include <cstdint>

namespace zelnor {

// A stream clock in real time: counts the sample periods that have passed
// since it was set.
class TSampleClock {
public:
  using TTime = std::chrono::steady_clock::time_point;

  void Set(double hz, TTime now);
  double Hz() const { return FHz; }
  // Sample periods completed since the last call (or since Set).
  uint64_t Advance(TTime now);
  // When count more sample periods will have completed; only with Hz() > 0.
  TTime TimeFor(uint64_t count, TTime now) const;

private:
  double FHz = 0.0;
  TTime FSince{};
  uint64_t FCounted = 0;
};

}  // namespace zelnor
