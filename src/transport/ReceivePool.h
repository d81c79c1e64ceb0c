#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace zelnor::transport {

// The bound on what a group of connections has received and its owner has
// not yet handled, enforced by not reading: a connection's receive thread
// asks for room before each receive call and waits while there is none, so
// a peer that sends faster than the owner handles is slowed by TCP flow
// control instead of being buffered or cut off.
//
// A connection may hold ReadAheadBytes, or more while the request at the
// front of what it holds is incomplete: as much as completes it, up to
// ReservedBytes (one largest request). Its first FloorBytes are its own, so
// that small requests always get through; what it holds beyond them comes
// from the pool. All connections together may take SharedBytes from the
// pool; ReservedBytes more are kept for one connection at a time, the one
// that has waited longest for room while its front request was incomplete.
// That one can always complete its request, which the owner then handles
// without needing any room, giving room back; so some connection always
// makes progress, whatever the others hold.
class TReceivePool {
public:
  struct TSizes {
    size_t SharedBytes = 0;
    size_t ReservedBytes = 0;
    size_t ReadAheadBytes = 0;
    size_t FloorBytes = 0;
  };

  // One connection's share; registered for its whole life. Guarded by the
  // pool's lock.
  class TAccount {
  public:
    explicit TAccount(TReceivePool& pool) : FPool(pool) {}
    ~TAccount() { FPool.Close(*this); }
    TAccount(const TAccount&) = delete;
    TAccount& operator=(const TAccount&) = delete;
    TReceivePool& Pool() const { return FPool; }

  private:
    friend class TReceivePool;
    TReceivePool& FPool;
    // Received and not yet handled, or room taken for a receive in progress.
    size_t FHeld = 0;
    // What the request at the front of the held bytes needs in all.
    size_t FFrontRequest = 0;
    // What its receive thread last asked room for.
    size_t FWanted = 0;
    bool FClosed = false;
    // Its receive thread waits for room: its own, or in the queue for the
    // others'.
    bool FWaiting = false;
    bool FInQueue = false;
    std::list<TAccount*>::iterator FQueueEntry;
    std::condition_variable FRoom;
  };

  explicit TReceivePool(TSizes sizes) : FSizes(sizes) {}
  TReceivePool(const TReceivePool&) = delete;
  TReceivePool& operator=(const TReceivePool&) = delete;

  // Receive thread: waits until the connection may receive, then takes room
  // for at most wanted bytes; the room taken, or 0 once it is closed.
  size_t TakeRoom(TAccount& account, size_t wanted);
  // Receive thread: takes room for at most wanted bytes from the
  // connection's own floor alone, without waiting; the room taken, 0 when
  // the floor has none. Room that costs the others nothing, taken before the
  // peer has sent anything.
  size_t TakeFloorRoom(TAccount& account, size_t wanted);
  // Receive thread: of the room taken, received bytes came; the rest goes
  // back.
  void Received(TAccount& account, size_t taken, size_t received);
  // Owner: handledBytes from the front of what the connection holds were
  // handled, and the request now at the front needs frontRequestBytes in all
  // to be whole (as many as the held bytes, or fewer, when it is whole).
  void Handled(TAccount& account, size_t handledBytes, size_t frontRequestBytes);
  // The connection receives no more: its room goes back and a receive
  // thread waiting for room gets none. Later calls do nothing.
  void Close(TAccount& account);

  // Bytes all connections hold together beyond their floors.
  size_t PoolBytes() const;

private:
  // The room account may take now, up to wanted; 0 when it must wait. FLock
  // held.
  size_t RoomFor(const TAccount& account, size_t wanted) const;
  // The account's own room, ignoring the other connections. FLock held.
  size_t OwnRoom(const TAccount& account, size_t wanted) const;
  // Whether account's front request is incomplete. FLock held.
  static bool Incomplete(const TAccount& account) { return account.FFrontRequest > account.FHeld; }
  void Enqueue(TAccount& account);
  void Dequeue(TAccount& account);
  // When nobody holds the reserve, gives it to the longest waiting
  // connection whose request is incomplete and wakes that one. FLock held.
  void AssignReserve();
  // Assigns the reserve and wakes every queued connection that now has
  // room. FLock held.
  void WakeWaiting();
  void GiveBack(TAccount& account, size_t bytes);
  // Sets what account holds, counting what passes its floor in the pool.
  void SetHeld(TAccount& account, size_t held);

  const TSizes FSizes;
  mutable std::mutex FLock;
  size_t FPoolBytes = 0;  // guarded by FLock
  // Connections waiting for the others' room, longest waiting first.
  std::list<TAccount*> FQueue;  // guarded by FLock
  const TAccount* FReserveHolder = nullptr;  // guarded by FLock
};

}  // namespace zelnor::transport
