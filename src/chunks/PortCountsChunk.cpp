#include "chunks/PortCountsChunk.h"

#include <array>
#include <string>

#include "chunks/HeaderInts.h"

namespace {

struct TCounterHeader {
  std::string_view Name;
  uint64_t TPortCounts::*Field;
};

// Header names and the fields they carry, in the order they are written.
constexpr std::array<TCounterHeader, 9> CounterHeaders = {{
    {"Packets", &TPortCounts::Packets},
    {"QueueFullDrops", &TPortCounts::QueueFullDrops},
    {"TooLongDrops", &TPortCounts::TooLongDrops},
    {"DeviceBytes", &TPortCounts::DeviceBytes},
    {"DeviceFailures", &TPortCounts::DeviceFailures},
    {"Accepted", &TPortCounts::ConnectionsAccepted},
    {"CutOff", &TPortCounts::ConnectionsCutOff},
    {"Requests", &TPortCounts::Requests},
    {"DeviceReconnects", &TPortCounts::DeviceReconnects},
}};

constexpr std::string_view StatusHeader = "Status";
constexpr std::string_view WorkingHeader = "Working";
constexpr std::string_view QueuedHeader = "Queued";
constexpr std::string_view ClockHeader = "ClockHz";

constexpr size_t StateBytes = 4;
constexpr size_t CounterBytes = 8;

// A header's value when it is missing or as wide as it is written.
std::optional<std::string> ValueOfWidth(const TDIFFChunk& reply, std::string_view name, size_t width) {
  std::string value = reply.GetHeader(name);
  if (!value.empty() && value.size() != width) return std::nullopt;
  return value;
}

std::optional<int32_t> StateValue(const TDIFFChunk& reply, std::string_view name) {
  std::optional<std::string> value = ValueOfWidth(reply, name, StateBytes);
  if (!value) return std::nullopt;
  return DecodeInt32(*value);
}

}  // namespace

void WritePortCounts(TDIFFChunk& reply, const TPortCounts& counts) {
  reply.SetTag(PortCountsReplyTag);
  reply.AddHeader(std::string(StatusHeader), EncodeInt32(static_cast<int32_t>(counts.Status)));
  reply.AddHeader(std::string(WorkingHeader), EncodeInt32(counts.Working ? 1 : 0));
  reply.AddHeader(std::string(QueuedHeader), EncodeInt32(counts.Queued));
  if (counts.ClockHz) reply.AddHeader(std::string(ClockHeader), EncodeInt32(*counts.ClockHz));
  for (const TCounterHeader& header : CounterHeaders)
    reply.AddHeader(std::string(header.Name), EncodeUInt64(counts.*header.Field));
}

std::optional<TPortCounts> ReadPortCounts(const TDIFFChunk& reply) {
  if (reply.Tag() != PortCountsReplyTag) return std::nullopt;
  std::optional<int32_t> status = StateValue(reply, StatusHeader);
  std::optional<int32_t> working = StateValue(reply, WorkingHeader);
  std::optional<int32_t> queued = StateValue(reply, QueuedHeader);
  std::optional<int32_t> clock = StateValue(reply, ClockHeader);
  if (!status || !working || !queued || !clock) return std::nullopt;
  const bool clockReported = !reply.GetHeader(ClockHeader).empty();
  TPortCounts counts;
  counts.Status = static_cast<uint32_t>(*status);
  counts.Working = *working != 0;
  counts.Queued = *queued;
  if (clockReported) counts.ClockHz = *clock;
  for (const TCounterHeader& header : CounterHeaders) {
    std::optional<std::string> value = ValueOfWidth(reply, header.Name, CounterBytes);
    if (!value) return std::nullopt;
    counts.*header.Field = DecodeUInt64(*value);
  }
  return counts;
}
