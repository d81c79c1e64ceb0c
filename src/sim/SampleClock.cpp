#include "sim/SampleClock.h"

#include <cmath>

namespace zelnor {

void TSampleClock::Set(double hz, TTime now) {
  FHz = hz;
  FSince = now;
  FCounted = 0;
}

uint64_t TSampleClock::Advance(TTime now) {
  if (FHz <= 0.0 || now <= FSince) return 0;
  double elapsed = std::chrono::duration<double>(now - FSince).count();
  auto total = static_cast<uint64_t>(elapsed * FHz);
  if (total <= FCounted) return 0;
  uint64_t passed = total - FCounted;
  FCounted = total;
  return passed;
}

TSampleClock::TTime TSampleClock::TimeFor(uint64_t count, TTime now) const {
  // Aim at the end of the last period, a little past it, so that rounding
  // does not leave one period short when the waiter wakes.
  double total = static_cast<double>(FCounted + count) + 0.5;
  auto sinceStart = std::chrono::duration<double>(total / FHz);
  TTime at = FSince + std::chrono::duration_cast<std::chrono::steady_clock::duration>(sinceStart);
  return at > now ? at : now;
}

}  // namespace zelnor
