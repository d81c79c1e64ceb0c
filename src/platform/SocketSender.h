#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "platform/Socket.h"

// The sending half of one connection: messages go out in the order they were
// given, each whole, and the thread that gives one never waits for the
// network. While nothing is queued or being written, that thread sends the
// message itself without waiting, which spares the hop to the send thread
// and back on every request and reply; whatever does not go out at once is
// handed to the send thread, ahead of anything given later. One thread at a
// time holds the right to write, so bytes never interleave.
class TSocketSender {
public:
  // maxPendingBytes bounds the bytes given and not yet written.
  TSocketSender(TSocket& socket, size_t maxPendingBytes);
  TSocketSender(const TSocketSender&) = delete;
  TSocketSender& operator=(const TSocketSender&) = delete;

  // Any thread; never blocks on the network. An empty message is ignored.
  // False, and the message dropped, when it would pass maxPendingBytes. A
  // failed send shuts the socket down, and nothing after it is written.
  bool Send(std::string message);
  // The send thread's body: writes what is handed over until Stop, shutting
  // the socket down when a send fails and when it returns.
  void RunSendThread();
  // Any thread: RunSendThread returns once it is not inside a send (shut the
  // socket down first so that a send in progress fails).
  void Stop();

private:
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
  std::deque<std::string> FQueue;  // guarded by FLock, as is every field below
  size_t FPendingBytes = 0;        // queued or being written
  bool FWriting = false;           // some thread holds the right to write
  bool FThreadsTurn = false;       // the send thread holds it
  bool FStopping = false;
};
