#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "chunks/DIFFChunks.h"

// The request that asks a port server for its counters, and the tag of its
// answer. A server that does not know the request ignores it, as it does any
// unknown tag, so an asker that hears nothing in time treats the counters as
// not reported.
inline constexpr std::string_view PortCountsRequestTag = "RSTAT";
inline constexpr std::string_view PortCountsReplyTag = "STATS";

// What a port server reports of itself: its state at the moment of asking,
// and counters that only grow from its start.
struct TPortCounts {
  uint32_t Status = 0;          // the device status, as "OKOK." and "NOWRK" give it
  bool Working = false;         // the device works
  int32_t Queued = 0;           // packets queued now
  // The stream clock a client set last (0: off); none from a server that
  // does not report it.
  std::optional<int32_t> ClockHz = std::nullopt;
  uint64_t Packets = 0;         // captured from the input device, or written to the output device
  uint64_t QueueFullDrops = 0;  // pushed out of a full queue by a newer packet
  uint64_t TooLongDrops = 0;    // longer than the longest packet kept, never queued
  uint64_t DeviceBytes = 0;     // bytes read from or written to the device
  uint64_t DeviceFailures = 0;  // device transfers that failed
  uint64_t DeviceReconnects = 0;   // times the device came back into service
  uint64_t ConnectionsAccepted = 0;
  uint64_t ConnectionsCutOff = 0;  // disconnected for passing a bound
  uint64_t Requests = 0;           // requests handled, this one among them

  bool operator==(const TPortCounts&) const = default;
};

// All packets lost without a client asking for it; a sum past the range
// stays at its top.
inline uint64_t PacketsDropped(const TPortCounts& counts) {
  const uint64_t sum = counts.QueueFullDrops + counts.TooLongDrops;
  return sum < counts.QueueFullDrops ? UINT64_MAX : sum;
}

// The answer chunk: every field a named header, the state 4 bytes wide, the
// counters 8 bytes, least significant byte first.
void WritePortCounts(TDIFFChunk& reply, const TPortCounts& counts);

// The counters an answer carries, a missing header as 0; none when the chunk
// is not that answer or a header has another width than the one its field
// is written with.
std::optional<TPortCounts> ReadPortCounts(const TDIFFChunk& reply);
