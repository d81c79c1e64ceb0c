#include "chunks/PortCountsChunk.h"

#include <array>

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

}  // namespace

void WritePortCounts(TDIFFChunk& reply, const TPortCounts& counts) {
  reply.SetTag(PortCountsReplyTag);
  reply.AddHeader(std::string(StatusHeader), EncodeInt32(static_cast<int32_t>(counts.Status)));
  reply.AddHeader(std::string(WorkingHeader), EncodeInt32(counts.Working ? 1 : 0));
  reply.AddHeader(std::string(QueuedHeader), EncodeInt32(counts.Queued));
  for (const TCounterHeader& header : CounterHeaders)
    reply.AddHeader(std::string(header.Name), EncodeUInt64(counts.*header.Field));
}

std::optional<TPortCounts> ReadPortCounts(const TDIFFChunk& reply) {
  if (reply.Tag() != PortCountsReplyTag) return std::nullopt;
  TPortCounts counts;
  counts.Status = static_cast<uint32_t>(DecodeInt32(reply.GetHeader(StatusHeader)));
  counts.Working = DecodeInt32(reply.GetHeader(WorkingHeader)) != 0;
  counts.Queued = DecodeInt32(reply.GetHeader(QueuedHeader));
  for (const TCounterHeader& header : CounterHeaders) counts.*header.Field = DecodeUInt64(reply.GetHeader(header.Name));
  return counts;
}
