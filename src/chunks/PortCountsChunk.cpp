/*
 * Maps TPortCounts onto a Counts-tagged chunk of named headers and back. WritePortCounts adds the
 * state fields as 4-byte headers, then one 8-byte header per CounterTable entry. It reaches each
 * field through the table's member pointer. ReadPortCounts walks the same table, so a counter
 * added there is written and read without other changes. ClockHz is written only when it holds a
 * value, and on read an absent header leaves it empty. ValueOfWidth's width check makes a single
 * mis-sized header reject the whole answer instead of misreading a field.
 */
#include "chunks/PortCountsChunk.h"

#include <string>

#include "chunks/HeaderInts.h"
#include "protocol/Tags.h"

namespace zelnor {

namespace {

namespace StateHeaders = protocol::StateHeaders;

constexpr size_t StateBytes = 4;
constexpr size_t CounterBytes = 8;

// A header's value when it is missing or as wide as it is written.
std::optional<std::string> ValueOfWidth(const TDIFFChunk& reply, std::string_view name, size_t width) {
  std::string value = reply.GetHeader(name);
  // An empty value passes and decodes as 0, since the decode loop then runs no times. Any other
  // length than the width, such as a 3-byte state, rejects the answer.
  if (!value.empty() && value.size() != width) return std::nullopt;
  return value;
}

std::optional<int32_t> StateValue(const TDIFFChunk& reply, std::string_view name) {
  std::optional<std::string> value = ValueOfWidth(reply, name, StateBytes);
  if (!value) return std::nullopt;
  return DecodeInt32(*value);
}

void AddHeader(TDIFFChunk& reply, std::string_view name, std::string value) {
  reply.AddHeader(std::string(name), std::move(value));
}

}  // namespace

void WritePortCounts(TDIFFChunk& reply, const TPortCounts& counts) {
  reply.SetTag(protocol::Tags::Counts);
  AddHeader(reply, protocol::Headers::Status, EncodeInt32(static_cast<int32_t>(counts.Status)));
  AddHeader(reply, StateHeaders::Working, EncodeInt32(counts.Working ? 1 : 0));
  AddHeader(reply, StateHeaders::Queued, EncodeInt32(counts.Queued));
  // Left out when empty, so the reader can tell "not reported" from a reported 0.
  if (counts.ClockHz) AddHeader(reply, StateHeaders::ClockHz, EncodeInt32(*counts.ClockHz));
  // counter.Field is a pointer to a member of TPortCounts, so each table entry names both its
  // header and the field it fills.
  for (const protocol::TCounterDef& counter : protocol::CounterTable)
    AddHeader(reply, counter.Header, EncodeUInt64(counts.*counter.Field));
}

std::optional<TPortCounts> ReadPortCounts(const TDIFFChunk& reply) {
  if (reply.Tag() != protocol::Tags::Counts) return std::nullopt;
  std::optional<int32_t> status = StateValue(reply, protocol::Headers::Status);
  std::optional<int32_t> working = StateValue(reply, StateHeaders::Working);
  std::optional<int32_t> queued = StateValue(reply, StateHeaders::Queued);
  std::optional<int32_t> clock = StateValue(reply, StateHeaders::ClockHz);
  // All four states are decoded before any field is set, so a wrong width returns none rather than
  // a half-filled TPortCounts.
  if (!status || !working || !queued || !clock) return std::nullopt;
  // StateValue gives 0 both for a missing ClockHz and for one sent as zero. Only the raw header's
  // emptiness tells the two apart.
  const bool clockReported = !reply.GetHeader(StateHeaders::ClockHz).empty();
  TPortCounts counts;
  // Back from the int32 bit pattern to the same uint32 that the writer cast.
  counts.Status = static_cast<uint32_t>(*status);
  counts.Working = *working != 0;
  counts.Queued = *queued;
  if (clockReported) counts.ClockHz = *clock;
  for (const protocol::TCounterDef& counter : protocol::CounterTable) {
    std::optional<std::string> value = ValueOfWidth(reply, counter.Header, CounterBytes);
    // A single counter of the wrong width discards the whole answer.
    if (!value) return std::nullopt;
    counts.*counter.Field = DecodeUInt64(*value);
  }
  return counts;
}

}  // namespace zelnor
