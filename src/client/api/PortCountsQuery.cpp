#include "client/api/PortCountsQuery.h"

#include <memory>

#include "client/transport/DClientSocks.h"
#include "platform/Clock.h"
#include "platform/Semaphore.h"

namespace {

// Wake-ups that can pile up between two looks at what arrived; one is
// enough to make the waiter look again.
constexpr int32_t MaxArrivalWakeUps = 1;

// The first whole chunk in received, cutting it off; none while it holds
// less. A chunk that does not read is taken as no answer.
std::unique_ptr<TDIFFChunk> TakeChunk(std::string& received) {
  try {
    return ExtractChunk(received);
  } catch (const EDIFFBufferError&) {
    return nullptr;
  }
}

}  // namespace

TPortCountsQuery QueryPortCounts(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  TPortCountsQuery query;
  TSemaphore arrived{0, MaxArrivalWakeUps};
  TDClientSock connection;
  connection.OnRead = [&arrived](TDClientSock&) { arrived.Release(); };
  connection.OnDisconnect = [&arrived](TDClientSock&) { arrived.Release(); };
  if (connection.Connect(host, port) != ErrorSuccess) {
    query.Outcome = TPortCountsQuery::TOutcome::Unreachable;
    return query;
  }
  TDIFFChunk request;
  request.SetTag(PortCountsRequestTag);
  connection.Send(request.SaveToString());

  const uint32_t started = GetTickCountMs();
  std::string received;
  for (;;) {
    // Looked at before taking, so that whatever came before the end is taken.
    const bool ended = !connection.Connected();
    received += connection.TakeReceived();
    if (std::unique_ptr<TDIFFChunk> reply = TakeChunk(received)) {
      std::optional<TPortCounts> counts = ReadPortCounts(*reply);
      if (counts) {
        query.Outcome = TPortCountsQuery::TOutcome::Reported;
        query.Counts = *counts;
      }
      return query;
    }
    const uint32_t waited = GetTickCountMs() - started;
    if (ended || waited >= timeoutMs) return query;
    arrived.Wait(timeoutMs - waited);
  }
}

std::vector<std::string> PortCountsLines(const TPortCounts& counts) {
  auto line = [](const char* name, uint64_t value) { return std::string(name) + ": " + std::to_string(value); };
  return {line("Packets", counts.Packets),
          line("Dropped (queue full)", counts.QueueFullDrops),
          line("Dropped (too long)", counts.TooLongDrops),
          line("Device bytes", counts.DeviceBytes),
          line("Device failures", counts.DeviceFailures),
          line("Connections accepted", counts.ConnectionsAccepted),
          line("Connections cut off", counts.ConnectionsCutOff),
          line("Requests", counts.Requests)};
}
