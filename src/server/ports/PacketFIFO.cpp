#include "server/ports/PacketFIFO.h"

namespace zelnor {

namespace {

// What a queued packet holds in memory.
size_t StorageBytes(const TPacketData& packet) { return packet.Data.capacity(); }

}  // namespace

TPacketChain& TPacketChain::operator=(TPacketChain&& other) noexcept {
  if (this != &other) {
    FreeAll();
    FHead = other.FHead;
    other.FHead = nullptr;
  }
  return *this;
}

TPacketPtr TPacketChain::PopFront() {
  TPacketData* packet = FHead;
  if (packet == nullptr) return nullptr;
  FHead = packet->Next;
  if (FHead != nullptr) FHead->Prev = nullptr;
  packet->Next = nullptr;
  packet->Prev = nullptr;
  return TPacketPtr(packet);
}

void TPacketChain::Append(TPacketPtr packet, TPacketData*& tail) noexcept {
  TPacketData* record = packet.release();
  record->Next = nullptr;
  record->Prev = tail;
  if (tail == nullptr)
    FHead = record;
  else
    tail->Next = record;
  tail = record;
}

TPacketData* TPacketChain::Release() noexcept {
  TPacketData* head = FHead;
  FHead = nullptr;
  return head;
}

TPacketPtr TPacketChain::TakeNewest() {
  if (FHead == nullptr) return nullptr;
  TPacketData* newest = FHead;
  while (newest->Next != nullptr) newest = newest->Next;
  if (newest->Prev != nullptr) newest->Prev->Next = nullptr;
  if (newest == FHead) FHead = nullptr;
  newest->Prev = nullptr;
  FreeAll();
  return TPacketPtr(newest);
}

void TPacketChain::FreeAll() noexcept {
  while (FHead != nullptr) {
    TPacketData* next = FHead->Next;
    delete FHead;
    FHead = next;
  }
}

int32_t TPacketFIFO::Push(TPacketPtr packet) {
  if (!packet) return 0;
  TPacketChain dropped;  // freed after the lock is released, so that no thread waits on a free
  return PushAll(TPacketChain(packet.release()), dropped);
}

int32_t TPacketFIFO::PushAll(TPacketChain packets, TPacketChain& dropped) {
  if (packets.Empty()) return 0;
  // Counted and measured before the lock is taken.
  TPacketData* head = packets.Release();
  TPacketData* tail = head;
  int32_t added = 1;
  size_t addedBytes = StorageBytes(*head);
  for (; tail->Next != nullptr; tail = tail->Next) {
    ++added;
    addedBytes += StorageBytes(*tail->Next);
  }
  int32_t droppedCount = 0;
  TPacketData* droppedHead = nullptr;
  {
    std::lock_guard<std::mutex> guard(FLock);
    head->Prev = FTail;
    if (FTail == nullptr)
      FHead = head;
    else
      FTail->Next = head;
    FTail = tail;
    FCount += added;
    FBytes += addedBytes;
    // The oldest go under the same lock as the append, so the bounds hold
    // after every push and a concurrent consumer never costs another packet.
    droppedHead = DropOverBoundLocked(droppedCount);
    // A count comes with each packet added; each dropped one takes one away.
    if (droppedCount > added) DropAvailableCounts(droppedCount - added);
  }
  if (added > droppedCount) FAvailable.Release(added - droppedCount);
  dropped = TPacketChain(droppedHead);
  return droppedCount;
}

void TPacketFIFO::SetMaxBytes(size_t maxBytes) {
  std::lock_guard<std::mutex> guard(FLock);
  FMaxBytes = maxBytes;
}

// The records dropped are consecutive in the queue, so they stay linked as
// they are; the walk keeps the queue's ends and sums in locals, which the
// stores to the records could otherwise alias.
TPacketData* TPacketFIFO::DropOverBoundLocked(int32_t& droppedCount) {
  TPacketData* head = FHead;
  int32_t count = FCount;
  size_t bytes = FBytes;
  TPacketData* droppedTail = nullptr;
  droppedCount = 0;
  while (count > MaxQueuedPackets || (count > 0 && bytes > FMaxBytes)) {
    droppedTail = head;
    head = head->Next;
    --count;
    bytes -= StorageBytes(*droppedTail);
    ++droppedCount;
  }
  if (droppedTail == nullptr) return nullptr;
  TPacketData* droppedHead = FHead;
  droppedTail->Next = nullptr;
  if (head != nullptr)
    head->Prev = nullptr;
  else
    FTail = nullptr;
  FHead = head;
  FCount = count;
  FBytes = bytes;
  return droppedHead;
}

TPacketData* TPacketFIFO::DetachOldestLocked() {
  TPacketData* oldest = FHead;
  FHead = oldest->Next;
  if (FHead != nullptr)
    FHead->Prev = nullptr;
  else
    FTail = nullptr;
  oldest->Next = nullptr;
  --FCount;
  FBytes -= StorageBytes(*oldest);
  return oldest;
}

TPacketPtr TPacketFIFO::Pop(uint32_t timeoutMs) {
  if (Closing()) return nullptr;
  FAvailable.Wait(timeoutMs);
  std::lock_guard<std::mutex> guard(FLock);
  if (FHead == nullptr) return nullptr;
  return TPacketPtr(DetachOldestLocked());
}

TPacketChain TPacketFIFO::TakeAll() {
  std::lock_guard<std::mutex> guard(FLock);
  int32_t taken = FCount;
  TPacketData* chain = DetachAllLocked();
  DropAvailableCounts(taken);
  return TPacketChain(chain);
}

TPacketChain TPacketFIFO::TakeNewest(size_t count) {
  std::lock_guard<std::mutex> guard(FLock);
  if (count >= static_cast<size_t>(FCount)) {
    int32_t taken = FCount;
    TPacketData* chain = DetachAllLocked();
    DropAvailableCounts(taken);
    return TPacketChain(chain);
  }
  if (count == 0) return TPacketChain();
  TPacketData* oldestTaken = FTail;
  FBytes -= StorageBytes(*oldestTaken);
  for (size_t index = 1; index < count; ++index) {
    oldestTaken = oldestTaken->Prev;
    FBytes -= StorageBytes(*oldestTaken);
  }
  // Fewer are taken than queued, so a packet stays before the ones taken.
  FTail = oldestTaken->Prev;
  FTail->Next = nullptr;
  oldestTaken->Prev = nullptr;
  FCount -= static_cast<int32_t>(count);
  DropAvailableCounts(static_cast<int32_t>(count));
  return TPacketChain(oldestTaken);
}

void TPacketFIFO::Clear() {
  TPacketChain disposed;
  {
    std::lock_guard<std::mutex> guard(FLock);
    int32_t taken = FCount;
    disposed = TPacketChain(DetachAllLocked());
    DropAvailableCounts(taken);
  }
}

int32_t TPacketFIFO::Count() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCount;
}

size_t TPacketFIFO::Bytes() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FBytes;
}

void TPacketFIFO::WakeConsumer() {
  FAvailable.Release();
}

void TPacketFIFO::Close() {
  FClosing.store(true, std::memory_order_release);
  FAvailable.Release(ClosingWakeUps);
}

TPacketData* TPacketFIFO::DetachAllLocked() {
  TPacketData* chain = FHead;
  FHead = nullptr;
  FTail = nullptr;
  FCount = 0;
  FBytes = 0;
  return chain;
}

void TPacketFIFO::DropAvailableCounts(int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (!FAvailable.Wait(0)) break;
}

}  // namespace zelnor
