#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/Semaphore.h"

namespace zelnor {

// The most packets one port keeps for its clients; a newer packet pushes out
// the oldest.
constexpr int32_t MaxQueuedPackets = 400;

// One packet. The queue links the records themselves, so queueing never
// copies packet bytes.
struct TPacketData {
  TPacketData* Prev = nullptr;  // older neighbour while queued
  TPacketData* Next = nullptr;  // newer neighbour while queued or in a taken chain
  TDateTime Time = 0.0;         // local time the packet was completed
  int32_t Len = 0;              // valid bytes at the front of Data
  std::vector<uint8_t> Data;    // may be longer than Len
};

// A packet owned outside the queue.
using TPacketPtr = std::unique_ptr<TPacketData>;

// Owns a chain of packets linked oldest first through Next, as TakeAll hands
// it out; every record still in the chain is freed with it.
class TPacketChain {
public:
  class TIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TPacketData;
    using difference_type = std::ptrdiff_t;
    using pointer = TPacketData*;
    using reference = TPacketData&;

    TIterator() = default;
    explicit TIterator(TPacketData* packet) : FPacket(packet) {}
    TPacketData& operator*() const { return *FPacket; }
    TPacketData* operator->() const { return FPacket; }
    TIterator& operator++() {
      FPacket = FPacket->Next;
      return *this;
    }
    TIterator operator++(int) {
      TIterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const TIterator&) const = default;

  private:
    TPacketData* FPacket = nullptr;
  };

  TPacketChain() = default;
  // Takes ownership of every record reachable from head through Next.
  explicit TPacketChain(TPacketData* head) noexcept : FHead(head) {}
  TPacketChain(TPacketChain&& other) noexcept : FHead(other.FHead) { other.FHead = nullptr; }
  TPacketChain& operator=(TPacketChain&& other) noexcept;
  TPacketChain(const TPacketChain&) = delete;
  TPacketChain& operator=(const TPacketChain&) = delete;
  ~TPacketChain() { FreeAll(); }

  bool Empty() const { return FHead == nullptr; }
  // Adds a packet after tail, the chain's newest record (none when the
  // chain is empty), and makes it the new tail.
  void Append(TPacketPtr packet, TPacketData*& tail) noexcept;
  // Hands every record over, linked through Next; the chain is empty after.
  TPacketData* Release() noexcept;
  // The oldest packet, or none; the chain keeps owning it.
  TPacketData* Head() const { return FHead; }
  // Detaches the oldest packet and hands it over; none when empty.
  TPacketPtr PopFront();
  // Detaches the newest packet and hands it over, freeing all older ones;
  // none when empty.
  TPacketPtr TakeNewest();

  TIterator begin() const { return TIterator(FHead); }
  TIterator end() const { return TIterator(); }

private:
  void FreeAll() noexcept;

  TPacketData* FHead = nullptr;
};

// The thread-safe packet queue between a port's device side and its client
// side. Push and Pop only relink records and allocate nothing.
class TPacketFIFO {
public:
  TPacketFIFO() = default;
  TPacketFIFO(const TPacketFIFO&) = delete;
  TPacketFIFO& operator=(const TPacketFIFO&) = delete;
  ~TPacketFIFO() { Clear(); }

  // Appends at the tail; beyond MaxQueuedPackets, or beyond the byte bound,
  // the oldest packets are freed, and the result is how many, so that the
  // owner can count the loss. An empty pointer is ignored.
  int32_t Push(TPacketPtr packet);
  // Appends a chain of packets, oldest first, under one lock, ending as
  // Push of each in turn would; the records the bounds push out are handed
  // over in dropped (oldest first), for the producer to fill anew rather
  // than allocate, and the result is how many.
  int32_t PushAll(TPacketChain packets, TPacketChain& dropped);
  // Bounds the bytes of packet storage queued as well (none by default).
  void SetMaxBytes(size_t maxBytes);
  // Removes the oldest packet, waiting up to timeoutMs for one (0 = do not
  // wait, InfiniteWait = no limit). None when the queue is closing or was
  // found empty; a wait can end with none when another thread took the
  // packet it was woken for, so callers tell a closed queue by Closing().
  TPacketPtr Pop(uint32_t timeoutMs);
  // Detaches every queued packet, oldest first.
  TPacketChain TakeAll();
  // Detaches the newest count packets (all when fewer are queued), oldest
  // first; older ones stay queued.
  TPacketChain TakeNewest(size_t count);
  // Frees every queued packet.
  void Clear();
  int32_t Count() const;
  // Bytes of packet storage queued.
  size_t Bytes() const;

  // Lets one waiting Pop return, with none when the queue is empty; a Pop
  // that does not wait yet returns at once instead.
  void WakeConsumer();

  // Makes every later Pop return none at once and wakes a Pop blocked
  // without limit; the owner calls it before stopping its consumer thread.
  void Close();
  bool Closing() const { return FClosing.load(std::memory_order_acquire); }

private:
  // Counts that Close releases, so that more than one blocked consumer wakes.
  static constexpr int32_t ClosingWakeUps = 10;
  static constexpr int32_t MaxAvailableCount = 65535;

  TPacketData* DetachAllLocked();
  // The one place packets leave the queue unread, to make room: detaches
  // the oldest while the queue is over a bound and hands them over, linked
  // oldest first, to be freed outside the lock; droppedCount says how many.
  TPacketData* DropOverBoundLocked(int32_t& droppedCount);
  // Unlinks the oldest packet of a queue that holds one.
  TPacketData* DetachOldestLocked();
  // Takes up to n counts without waiting, keeping the semaphore in step
  // with packets that left the queue other than through its wait.
  void DropAvailableCounts(int32_t n);

  TPacketData* FTail = nullptr;
  TPacketData* FHead = nullptr;
  int32_t FCount = 0;
  size_t FBytes = 0;
  size_t FMaxBytes = SIZE_MAX;
  mutable std::mutex FLock;
  TSemaphore FAvailable{0, MaxAvailableCount};
  std::atomic<bool> FClosing{false};
};

}  // namespace zelnor
