#pragma once

#include <optional>

#include "platform/Clock.h"
#include "server/ports/PacketAssembler.h"
#include "server/ports/PacketFIFO.h"
#include "server/ports/PortCounters.h"

namespace zelnor {

// Queues each packet an assembler completes on a port's packet queue. Every
// packet is a TPacketData record whose Data the assembler fills in place, so
// the bytes are written once and the record is queued as it is. A packet is
// stamped with the local time when its terminating gap sample is handled; the
// clock is read once per block, when the block's first packet ends. Each
// packet queued, each one a full queue pushes out and each one too long to
// keep is counted.
class TPacketQueueSink : public TPacketSink {
public:
  TPacketQueueSink(TPacketFIFO& fifo, TPortCounters& counters) : FFIFO(fifo), FCounters(counters) {}

  void BeginBlock() override { FBlockTime.reset(); }
  uint8_t* StartPacket(uint32_t capacity) override;
  uint8_t* GrowPacket(uint32_t capacity, uint32_t len) override;
  void FinishPacket(uint32_t len) override;
  void DropPacket() override;
  void AbandonPacket() override { FPacket.reset(); }

private:
  TPacketFIFO& FFIFO;
  TPortCounters& FCounters;
  TPacketPtr FPacket;  // the packet under way; freed with the sink if it never ends
  // A record the full queue pushed out, filled again by the next packet.
  TPacketPtr FSpare;
  std::optional<TDateTime> FBlockTime;
};

}  // namespace zelnor
