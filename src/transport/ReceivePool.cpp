#include "transport/ReceivePool.h"

#include <algorithm>

namespace zelnor::transport {

size_t TReceivePool::TakeRoom(TAccount& account, size_t wanted) {
  std::unique_lock guard(FLock);
  account.FWanted = wanted;
  for (;;) {
    if (account.FClosed) return 0;
    const size_t room = RoomFor(account, wanted);
    if (room > 0) {
      Dequeue(account);
      account.FWaiting = false;
      SetHeld(account, account.FHeld + room);
      return room;
    }
    // A connection short of its own room waits for its owner alone; one
    // short of the others' joins the queue.
    if (OwnRoom(account, wanted) > 0) {
      Enqueue(account);
      AssignReserve();
      if (RoomFor(account, wanted) > 0) continue;
    }
    account.FWaiting = true;
    account.FRoom.wait(guard);
  }
}

size_t TReceivePool::TakeFloorRoom(TAccount& account, size_t wanted) {
  std::lock_guard guard(FLock);
  if (account.FClosed || account.FHeld >= FSizes.FloorBytes) return 0;
  const size_t room = std::min(OwnRoom(account, wanted), FSizes.FloorBytes - account.FHeld);
  SetHeld(account, account.FHeld + room);
  return room;
}

void TReceivePool::Received(TAccount& account, size_t taken, size_t received) {
  std::lock_guard guard(FLock);
  GiveBack(account, taken - std::min(taken, received));
  // The last bytes of the reserve holder's request came: the reserve goes
  // to the next one waiting.
  if (FReserveHolder == &account && !Incomplete(account)) {
    FReserveHolder = nullptr;
    WakeWaiting();
  }
}

void TReceivePool::Handled(TAccount& account, size_t handledBytes, size_t frontRequestBytes) {
  std::lock_guard guard(FLock);
  if (account.FClosed) return;
  GiveBack(account, handledBytes);
  account.FFrontRequest = std::min(frontRequestBytes, FSizes.ReservedBytes);
  bool reserveFreed = false;
  if (FReserveHolder == &account && !Incomplete(account)) {
    FReserveHolder = nullptr;
    reserveFreed = true;
  }
  // Woken once its own room came back, not at every request handled.
  if (account.FWaiting && !account.FInQueue && OwnRoom(account, account.FWanted) > 0) account.FRoom.notify_one();
  if (FQueue.empty()) return;
  // Waiting connections wake once a read-ahead's worth of shared room came
  // back, the reserve is free for another, or its holder has room again.
  const bool holderHasRoom =
      FReserveHolder != nullptr && FReserveHolder->FWaiting && RoomFor(*FReserveHolder, FReserveHolder->FWanted) > 0;
  if (reserveFreed || holderHasRoom || FPoolBytes + FSizes.ReadAheadBytes <= FSizes.SharedBytes || account.FInQueue)
    WakeWaiting();
}

void TReceivePool::Close(TAccount& account) {
  std::lock_guard guard(FLock);
  if (account.FClosed) return;
  account.FClosed = true;
  GiveBack(account, account.FHeld);
  Dequeue(account);
  if (FReserveHolder == &account) FReserveHolder = nullptr;
  account.FRoom.notify_all();
  WakeWaiting();
}

size_t TReceivePool::PoolBytes() const {
  std::lock_guard guard(FLock);
  return FPoolBytes;
}

size_t TReceivePool::OwnRoom(const TAccount& account, size_t wanted) const {
  // An incomplete request at the front may be completed, whatever its size;
  // otherwise the connection reads ahead a whole receive at a time, so that
  // a reader that stopped resumes only once a receive's worth was handled.
  if (Incomplete(account)) return std::min(wanted, account.FFrontRequest - account.FHeld);
  return account.FHeld + wanted <= FSizes.ReadAheadBytes ? wanted : 0;
}

size_t TReceivePool::RoomFor(const TAccount& account, size_t wanted) const {
  const size_t own = OwnRoom(account, wanted);
  const size_t floor = account.FHeld < FSizes.FloorBytes ? FSizes.FloorBytes - account.FHeld : 0;
  const size_t bound = FSizes.SharedBytes + (FReserveHolder == &account ? FSizes.ReservedBytes : 0);
  const size_t pool = FPoolBytes >= bound ? 0 : bound - FPoolBytes;
  return std::min(own, floor + pool);
}

void TReceivePool::Enqueue(TAccount& account) {
  if (account.FInQueue) return;
  account.FQueueEntry = FQueue.insert(FQueue.end(), &account);
  account.FInQueue = true;
}

void TReceivePool::Dequeue(TAccount& account) {
  if (!account.FInQueue) return;
  FQueue.erase(account.FQueueEntry);
  account.FInQueue = false;
}

void TReceivePool::AssignReserve() {
  if (FReserveHolder != nullptr) return;
  auto oldest = std::find_if(FQueue.begin(), FQueue.end(), [](const TAccount* each) { return Incomplete(*each); });
  if (oldest == FQueue.end()) return;
  FReserveHolder = *oldest;
  (*oldest)->FRoom.notify_one();
}

void TReceivePool::WakeWaiting() {
  AssignReserve();
  for (TAccount* waiting : FQueue)
    if (RoomFor(*waiting, waiting->FWanted) > 0) waiting->FRoom.notify_one();
}

void TReceivePool::GiveBack(TAccount& account, size_t bytes) {
  SetHeld(account, account.FHeld - std::min(bytes, account.FHeld));
}

void TReceivePool::SetHeld(TAccount& account, size_t held) {
  auto beyondFloor = [this](size_t bytes) { return bytes > FSizes.FloorBytes ? bytes - FSizes.FloorBytes : 0; };
  FPoolBytes = FPoolBytes - beyondFloor(account.FHeld) + beyondFloor(held);
  account.FHeld = held;
}

}  // namespace zelnor::transport
