#include "server/ports/PacketQueueSink.h"

#include <utility>

namespace zelnor {

uint8_t* TPacketQueueSink::StartPacket(uint32_t capacity) {
  if (FSpares.empty()) {
    FPacket = std::make_unique<TPacketData>();
  } else {
    FPacket = std::move(FSpares.back());
    FSpares.pop_back();
  }
  // A reused record keeps its storage: no allocation, and no bytes cleared
  // that the packet then overwrites.
  FPacket->Data.resize(capacity);
  return FPacket->Data.data();
}

uint8_t* TPacketQueueSink::GrowPacket(uint32_t capacity, uint32_t) {
  FPacket->Data.resize(capacity);
  return FPacket->Data.data();
}

void TPacketQueueSink::FinishPacket(uint32_t len) {
  FPacket->Len = static_cast<int32_t>(len);
  if (!FBlockTime) FBlockTime = LocalNow();
  FPacket->Time = *FBlockTime;
  FGathered.Append(std::move(FPacket), FGatheredTail);
  if (++FGatheredCount == MaxGatheredPackets) QueueGathered();
}

void TPacketQueueSink::DropPacket() {
  FPacket.reset();
  FCounters.CountTooLongDrop();
}

void TPacketQueueSink::QueueGathered() {
  if (FGatheredCount == 0) return;
  TPacketChain dropped;
  const int32_t droppedCount = FFIFO.PushAll(std::move(FGathered), dropped);
  FCounters.CountPackets(static_cast<uint64_t>(FGatheredCount));
  FCounters.CountQueueFullDrops(droppedCount);
  FGatheredTail = nullptr;
  FGatheredCount = 0;
  // Kept up to what one gathering can use; the rest are freed with the chain.
  while (static_cast<int32_t>(FSpares.size()) < MaxGatheredPackets) {
    TPacketPtr spare = dropped.PopFront();
    if (!spare) break;
    FSpares.push_back(std::move(spare));
  }
}

}  // namespace zelnor
