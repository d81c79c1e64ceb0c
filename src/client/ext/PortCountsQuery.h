#pragma once

#include <cstdint>
#include <string>

#include "chunks/PortCountsChunk.h"

namespace zelnor {

// How long an asker waits for the counters before taking them as not
// reported, unless it says otherwise.
constexpr uint32_t DefaultCountsTimeoutMs = 2000;

// What asking a port for its counters came to.
struct TPortCountsQuery {
  enum class TOutcome {
    Reported,     // Counts holds the answer
    NotReported,  // no counters answer in time: a server that predates the request never answers
    Unreachable,  // no connection could be made
  };
  TOutcome Outcome = TOutcome::NotReported;
  TPortCounts Counts;
};

// Asks the port server at host (dotted IPv4 or a name) and TCP port for its
// counters over a connection of its own, made and closed here, waiting at
// most timeoutMs for the connection and as long again for the answer. For programs of this project that show the
// counters; the client library has no call for it.
TPortCountsQuery QueryPortCounts(const std::string& host, uint16_t port, uint32_t timeoutMs = DefaultCountsTimeoutMs);

}  // namespace zelnor
