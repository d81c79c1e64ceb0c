#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chunks/PortCountsChunk.h"

namespace zelnor {

class TServUnit;

// What the metrics page shows of one port.
struct TPortMetrics {
  // The port's name as clients give it: "in0", "in1", "in2", "out".
  std::string Name;
  TPortCounts Counts;
  int32_t Connections = 0;
};

// Every port of the server, read on whatever thread asks: the counters and
// the state read here are atomics or taken under their own locks.
std::vector<TPortMetrics> ReadPortMetrics(TServUnit& server);

// The page in the Prometheus text exposition format (version 0.0.4): one
// family per quantity, each port a sample labelled port="…".
std::string PrometheusText(std::span<const TPortMetrics> ports);

// The content type that format is served with.
inline constexpr const char* PrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace zelnor
