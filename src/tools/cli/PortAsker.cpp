/*
 * Looks up a port's counters by key through the extension library's counter table, and owns one
 * asker connection. The table is walked by position on every call, so Raw.values is indexed in the
 * library's key order.
 */
#include "tools/cli/PortAsker.h"

namespace zelnor {

std::optional<uint64_t> TPortCounters::Find(std::string_view key) const {
  for (uint32_t index = 0; index < ZLX_CounterCount(); ++index)
    if (key == ZLX_CounterKey(index)) return Raw.values[index];
  return std::nullopt;
}

uint64_t TPortCounters::Sum(std::string_view sumKey) const {
  uint64_t sum = 0;
  for (uint32_t index = 0; index < ZLX_CounterCount(); ++index) {
    if (sumKey != ZLX_CounterSumKey(index)) continue;
    const uint64_t value = Raw.values[index];
    // Saturates: when the addition wraps, the sum becomes UINT64_MAX, e.g. UINT64_MAX-1 plus 5
    // gives UINT64_MAX, and it stays there.
    sum = sum + value < sum ? UINT64_MAX : sum + value;
  }
  return sum;
}

std::optional<int32_t> TPortCounters::ClockHz() const {
  // A zero clockReported means the server gave no clock, whatever clockHz holds.
  if (Raw.clockReported == 0) return std::nullopt;
  return Raw.clockHz;
}

TPortCounters TPortCounters::With(std::initializer_list<std::pair<std::string_view, uint64_t>> values) {
  TPortCounters counters;
  counters.Raw.counterCount = ZLX_CounterCount();
  // Keys not in the table are ignored; a key given twice keeps its last value.
  for (const auto& [key, value] : values)
    for (uint32_t index = 0; index < ZLX_CounterCount(); ++index)
      if (key == ZLX_CounterKey(index)) counters.Raw.values[index] = value;
  return counters;
}

TPortAsker::TPortAsker(const std::string& host, uint16_t tcpPort, uint32_t timeoutMs)
    : FAsker(ZLX_Open(host.c_str(), tcpPort, timeoutMs, &FCode)) {}

TPortAsker::~TPortAsker() {
  // Only a non-null asker is closed.
  if (FAsker != nullptr) ZLX_Close(FAsker);
}

}  // namespace zelnor
