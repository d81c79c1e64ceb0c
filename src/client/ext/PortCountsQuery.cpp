/*
 * Asks one port server for its counters over a TChunkAsker connection of its own. A failed connect
 * gives Unreachable, and a missing or unreadable reply leaves the default NotReported. Only a
 * reply that ReadPortCounts accepts gives Reported with Counts.
 */
#include "client/ext/PortCountsQuery.h"
#include "protocol/Tags.h"

#include "client/ext/ChunkAsker.h"

namespace zelnor {

TPortCountsQuery QueryPortCounts(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  TPortCountsQuery query;
  TChunkAsker asker;
  if (asker.Connect(host, port, timeoutMs) != ErrorSuccess) {
    query.Outcome = TPortCountsQuery::TOutcome::Unreachable;
    return query;
  }
  std::unique_ptr<TDIFFChunk> reply = asker.Ask(protocol::Tags::AskCounts, timeoutMs);
  std::optional<TPortCounts> counts = reply ? ReadPortCounts(*reply) : std::nullopt;
  if (counts) {
    query.Outcome = TPortCountsQuery::TOutcome::Reported;
    query.Counts = *counts;
  }
  return query;
}

}  // namespace zelnor
