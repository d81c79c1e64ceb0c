#pragma once

#include <atomic>
#include <cstdint>

#include "chunks/PortCountsChunk.h"

namespace zelnor {

// A port's counters. The stream thread, the main thread and the transport's
// threads each add to them as things happen, and any thread reads them, so
// each is an atomic of its own, added to and read without ordering: a
// reading may be a moment old but never goes back.
class TPortCounters {
public:
  void CountPacket() { Add(FPackets, 1); }
  void CountPackets(uint64_t packets) { Add(FPackets, packets); }
  // Called for every packet queued, mostly with none dropped: that costs no
  // atomic add on the stream's path.
  void CountQueueFullDrops(int32_t packets) {
    if (packets > 0) Add(FQueueFullDrops, static_cast<uint64_t>(packets));
  }
  void CountTooLongDrop() { Add(FTooLongDrops, 1); }
  void CountDeviceBytes(uint64_t bytes) { Add(FDeviceBytes, bytes); }
  void CountDeviceFailure() { Add(FDeviceFailures, 1); }
  void CountDeviceReconnect() { Add(FDeviceReconnects, 1); }
  void CountConnectionAccepted() { Add(FConnectionsAccepted, 1); }
  void CountConnectionCutOff() { Add(FConnectionsCutOff, 1); }
  void CountConnectionNotAllowed() { Add(FConnectionsNotAllowed, 1); }
  void CountRequest() { Add(FRequests, 1); }

  // The counters into counts; its state fields are left as they are.
  void ReadInto(TPortCounts& counts) const {
    counts.Packets = Load(FPackets);
    counts.QueueFullDrops = Load(FQueueFullDrops);
    counts.TooLongDrops = Load(FTooLongDrops);
    counts.DeviceBytes = Load(FDeviceBytes);
    counts.DeviceFailures = Load(FDeviceFailures);
    counts.DeviceReconnects = Load(FDeviceReconnects);
    counts.ConnectionsAccepted = Load(FConnectionsAccepted);
    counts.ConnectionsCutOff = Load(FConnectionsCutOff);
    counts.ConnectionsNotAllowed = Load(FConnectionsNotAllowed);
    counts.Requests = Load(FRequests);
  }

private:
  using TCounter = std::atomic<uint64_t>;

  static void Add(TCounter& counter, uint64_t amount) { counter.fetch_add(amount, std::memory_order_relaxed); }
  static uint64_t Load(const TCounter& counter) { return counter.load(std::memory_order_relaxed); }

  TCounter FPackets{0};
  TCounter FQueueFullDrops{0};
  TCounter FTooLongDrops{0};
  TCounter FDeviceBytes{0};
  TCounter FDeviceFailures{0};
  TCounter FDeviceReconnects{0};
  TCounter FConnectionsAccepted{0};
  TCounter FConnectionsCutOff{0};
  TCounter FConnectionsNotAllowed{0};
  TCounter FRequests{0};
};

}  // namespace zelnor
