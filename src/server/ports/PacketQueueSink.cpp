#include "server/ports/PacketQueueSink.h"

namespace zelnor {

uint8_t* TPacketQueueSink::StartPacket(uint32_t capacity) {
  FPacket = FSpare ? std::move(FSpare) : std::make_unique<TPacketData>();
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
  FCounters.CountPacket();
  FCounters.CountQueueFullDrops(FFIFO.Push(std::move(FPacket), FSpare));
}

void TPacketQueueSink::DropPacket() {
  FPacket.reset();
  FCounters.CountTooLongDrop();
}

}  // namespace zelnor
