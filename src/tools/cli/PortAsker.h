#pragma once

#include <KavZelnorExt.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelnor {

// Empty counts of the size this program was built with, as the extension
// library asks.
inline ZLX_COUNTS SizedCounts() {
  ZLX_COUNTS counts{};
  counts.size = sizeof counts;
  return counts;
}

// A port's counters as the extension library reads them, looked up by the
// keys of its counter table.
struct TPortCounters {
  ZLX_COUNTS Raw = SizedCounts();

  // The counter of key; none for a key the table does not have.
  std::optional<uint64_t> Find(std::string_view key) const;
  // The sum sumKey stands for (ZLX_CounterSumKey), saturating.
  uint64_t Sum(std::string_view sumKey) const;
  // The clock a client set last, when the server tells it.
  std::optional<int32_t> ClockHz() const;

  // Counters with the values given by key, the others 0.
  static TPortCounters With(std::initializer_list<std::pair<std::string_view, uint64_t>> values);
};

// The keys the command line shows apart from the whole list.
inline constexpr std::string_view PacketsKey = "packets";
inline constexpr std::string_view DroppedKey = "packets_dropped";

// One asker of the extension library, closed when the object goes.
class TPortAsker {
public:
  // Connects to host's TCP port within timeoutMs; Code() says how it went.
  TPortAsker(const std::string& host, uint16_t tcpPort, uint32_t timeoutMs);
  ~TPortAsker();
  TPortAsker(const TPortAsker&) = delete;
  TPortAsker& operator=(const TPortAsker&) = delete;

  // 0 when connected, else the library's code for why not.
  int32_t Code() const { return FCode; }
  ZLX_ASKER Handle() const { return FAsker; }

private:
  int32_t FCode = 0;
  ZLX_ASKER FAsker = nullptr;
};

}  // namespace zelnor
