/*
 * Sums the counter table's fields that belong to one family, saturating at UINT64_MAX.
 */
#include "protocol/PortCounts.h"

namespace zelnor::protocol {

uint64_t FamilySum(const TPortCounts& counts, const TCounterFamily& family) {
  uint64_t sum = 0;
  for (const TCounterDef& counter : CounterTable) {
    if (counter.Family != &family) continue;
    const uint64_t value = counts.*counter.Field;
    // A wrapped sum comes out smaller, for example UINT64_MAX-1 plus 5, and then sticks at the
    // top.
    sum = sum + value < sum ? UINT64_MAX : sum + value;
  }
  return sum;
}

uint64_t PacketsDropped(const TPortCounts& counts) { return FamilySum(counts, DropsFamily); }

}  // namespace zelnor::protocol
