#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelnor::protocol {

// A family of metrics: one counter, or several told apart by a label.
struct TCounterFamily {
  std::string_view Metric;  // the metric's name on the metrics page
  std::string_view Help;    // its help line
  std::string_view Label;   // the label that tells its counters apart; empty for one counter
  // For a labelled family, the JSON key of the sum of its counters.
  std::string_view SumJsonKey;
};

inline constexpr TCounterFamily PacketsFamily{"zelnor_packets_total",
                                              "Packets captured from an input device or written to the output device.",
                                              "", ""};
inline constexpr TCounterFamily DropsFamily{
    "zelnor_packets_dropped_total", "Packets lost: pushed out of a full queue by a newer one, or too long to keep.",
    "reason", "packets_dropped"};
inline constexpr TCounterFamily DeviceBytesFamily{
    "zelnor_device_bytes_total", "Bytes read from an input device or written to the output device.", "", ""};
inline constexpr TCounterFamily DeviceFailuresFamily{"zelnor_device_transfer_failures_total",
                                                     "Device transfers that failed.", "", ""};
inline constexpr TCounterFamily DeviceReconnectsFamily{"zelnor_device_reconnects_total",
                                                       "Times the device came back into service.", "", ""};
inline constexpr TCounterFamily AcceptedFamily{"zelnor_connections_accepted_total", "Client connections accepted.",
                                               "", ""};
inline constexpr TCounterFamily CutOffFamily{"zelnor_connections_cut_off_total",
                                             "Client connections cut off for passing a bound.", "", ""};
inline constexpr TCounterFamily RefusedFamily{"zelnor_connections_refused_total",
                                              "Client connections closed as soon as they were accepted.", "reason",
                                              "connections_refused"};
inline constexpr TCounterFamily RequestsFamily{"zelnor_requests_total", "Client requests handled.", "", ""};

// The counters a port server keeps, each growing from the server's start,
// in the order every list of them (the counters answer, the metrics page,
// zelnor status --json, Python) shows them; a new one goes last, so that the
// answer's headers keep their order. A new counter is one line here.
// X(field, header in the counters answer, JSON key, family, label value)
#define ZELNOR_PORT_COUNTERS(X)                                                                                 \
  X(Packets, "Packets", "packets", PacketsFamily, "")                                                           \
  X(QueueFullDrops, "QueueFullDrops", "queue_full_drops", DropsFamily, "queue_full")                            \
  X(TooLongDrops, "TooLongDrops", "too_long_drops", DropsFamily, "too_long")                                    \
  X(DeviceBytes, "DeviceBytes", "device_bytes", DeviceBytesFamily, "")                                          \
  X(DeviceFailures, "DeviceFailures", "device_failures", DeviceFailuresFamily, "")                              \
  X(ConnectionsAccepted, "Accepted", "connections_accepted", AcceptedFamily, "")                                \
  X(ConnectionsCutOff, "CutOff", "connections_cut_off", CutOffFamily, "")                                       \
  X(Requests, "Requests", "requests", RequestsFamily, "")                                                       \
  X(DeviceReconnects, "DeviceReconnects", "device_reconnects", DeviceReconnectsFamily, "")                    \
  X(ConnectionsNotAllowed, "NotAllowed", "connections_not_allowed", RefusedFamily, "not allowed")

// The state a port reports with its counters, each a 4-byte header of the
// counters answer: the device status (as Working and NotWorking give it),
// whether the device works, the packets queued now, and the stream clock a
// client set last (0: off; missing from a server that does not report it).
namespace StateHeaders {
inline constexpr std::string_view Working = "Working";
inline constexpr std::string_view Queued = "Queued";
inline constexpr std::string_view ClockHz = "ClockHz";
}  // namespace StateHeaders
// What a port server reports of itself: its state at the moment of asking,
// and counters that only grow from its start.
struct TPortCounts {
  uint32_t Status = 0;
  bool Working = false;
  int32_t Queued = 0;
  std::optional<int32_t> ClockHz = std::nullopt;
#define ZELNOR_COUNTER_FIELD(field, header, json, family, label) uint64_t field = 0;
  ZELNOR_PORT_COUNTERS(ZELNOR_COUNTER_FIELD)
#undef ZELNOR_COUNTER_FIELD

  bool operator==(const TPortCounts&) const = default;
};

// One row of the counter table.
struct TCounterDef {
  uint64_t TPortCounts::*Field;
  std::string_view Header;
  std::string_view JsonKey;
  const TCounterFamily* Family;
  std::string_view LabelValue;
};

#define ZELNOR_COUNTER_ROW(field, header, json, family, label) TCounterDef{&TPortCounts::field, header, json, &family, label},
inline constexpr auto CounterTable = std::to_array<TCounterDef>({ZELNOR_PORT_COUNTERS(ZELNOR_COUNTER_ROW)});
#undef ZELNOR_COUNTER_ROW

// All packets lost without a client asking for it (the drops family); a
// sum past the range stays at its top.
uint64_t PacketsDropped(const TPortCounts& counts);

// The sum of a family's counters, saturating.
uint64_t FamilySum(const TPortCounts& counts, const TCounterFamily& family);

}  // namespace zelnor::protocol
