#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "platform/SendBudget.h"
#include "platform/Socket.h"

namespace zelnor {

// The sending half of one connection: messages go out in the order they were
// given, each whole, and the thread that gives one never waits for the
// network. While nothing is queued or being written, that thread sends the
// message itself without waiting, which spares the hop to the send thread
// and back on every request and reply; whatever does not go out at once is
// handed to the send thread, ahead of anything given later. One thread at a
// time holds the right to write, so bytes never interleave.
class TSocketSender {
public:
  // maxPendingBytes bounds the bytes given and not yet written. A budget,
  // when given, also bounds what this sender queues together with the other
  // senders sharing it; it must outlive the sender.
  TSocketSender(TSocket& socket, size_t maxPendingBytes, TSendBudget* budget = nullptr);
  // Gives the budget back what is still queued.
  ~TSocketSender();
  TSocketSender(const TSocketSender&) = delete;
  TSocketSender& operator=(const TSocketSender&) = delete;

  // Any thread; never blocks on the network. An empty message is ignored.
  // False, and the message dropped, when it would pass maxPendingBytes, or
  // when what of it must wait in the queue would pass the budget (the socket
  // is then shut down, since part of it may have gone out). A failed send
  // shuts the socket down, and nothing after it is written.
  bool Send(TSharedMessage message);
  bool Send(std::string message);
  // The send thread's body: writes what is handed over until Stop, shutting
  // the socket down when a send fails and when it returns.
  void RunSendThread();
  // Any thread: RunSendThread returns once it is not inside a send (shut the
  // socket down first so that a send in progress fails).
  void Stop();
  // Any thread: a send failed (the peer is gone); messages given since are
  // dropped.
  bool Failed() const { return FFailed.load(std::memory_order_acquire); }

private:
  // A message, or what is left of it from Offset on.
  struct TQueued {
    TSharedMessage Message;
    size_t Offset = 0;
    size_t Left() const { return Message->size() - Offset; }
  };

  // FLock held: queues entry at the back, or at the front for the rest of a
  // message that went out in part; false when the budget refuses it.
  bool Enqueue(TQueued entry, bool atFront);
  // FLock held: entry has left the queue for good.
  void Release(const TQueued& entry);
  // Writing thread, with FLock held: gives the right to write to the send
  // thread, with what is queued.
  void HandOver(std::unique_lock<std::mutex>& lock);
  // Send thread, with FLock held: writes the queue out; false when a send
  // failed.
  bool WriteQueue(std::unique_lock<std::mutex>& lock);

  TSocket& FSocket;
  const size_t FMaxPendingBytes;
  std::mutex FLock;
  std::condition_variable FTurnChanged;
  TSendBudget* const FBudget;
  std::deque<TQueued> FQueue;      // guarded by FLock, as is every field below
  size_t FPendingBytes = 0;        // queued or being written
  bool FWriting = false;           // some thread holds the right to write
  bool FThreadsTurn = false;       // the send thread holds it
  bool FStopping = false;
  std::atomic<bool> FFailed{false};
};

}  // namespace zelnor
