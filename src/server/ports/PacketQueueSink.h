#pragma once

#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "server/ports/PacketAssembler.h"
#include "server/ports/PacketFIFO.h"
#include "server/ports/PortCounters.h"

namespace zelnor {

// Packets a sink gathers before it queues them together; a block ending
// queues what it gathered however few. Each record gathered, and each one
// the queue pushed out and kept for the next packets, is memory beyond the
// queue's bound, so that this bounds them.
constexpr int32_t MaxGatheredPackets = 64;

// Queues each packet an assembler completes on a port's packet queue. Every
// packet is a TPacketData record whose Data the assembler fills in place, so
// the bytes are written once and the record is queued as it is. A packet is
// stamped with the local time when its terminating gap sample is handled; the
// clock is read once per block, when the block's first packet ends. The
// packets of a block are queued together, in order, when it ends (or when
// MaxGatheredPackets are gathered), under one lock; the records a full
// queue pushes out come back to be filled by the next packets rather than
// freed. Each packet queued, each one a full queue pushes out and each one
// too long to keep is counted.
class TPacketQueueSink : public TPacketSink {
public:
  TPacketQueueSink(TPacketFIFO& fifo, TPortCounters& counters) : FFIFO(fifo), FCounters(counters) {}

  void BeginBlock() override { FBlockTime.reset(); }
  void EndBlock() override { QueueGathered(); }
  uint8_t* StartPacket(uint32_t capacity) override;
  uint8_t* GrowPacket(uint32_t capacity, uint32_t len) override;
  void FinishPacket(uint32_t len) override;
  void DropPacket() override;
  void AbandonPacket() override { FPacket.reset(); }

private:
  void QueueGathered();

  TPacketFIFO& FFIFO;
  TPortCounters& FCounters;
  TPacketPtr FPacket;  // the packet under way; freed with the sink if it never ends
  std::optional<TDateTime> FBlockTime;
  TPacketChain FGathered;  // completed, not yet queued, oldest first
  TPacketData* FGatheredTail = nullptr;
  int32_t FGatheredCount = 0;
  // Records the queue pushed out, for the next packets; at most
  // MaxGatheredPackets.
  std::vector<TPacketPtr> FSpares;
};

}  // namespace zelnor
