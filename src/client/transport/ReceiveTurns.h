#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelnor {

// How long a client connection goes without a call before its receive thread
// watches the socket again. Calls that follow each other sooner take their
// replies from the socket themselves and the receive thread sleeps through
// them: the reply's arrival then wakes the caller alone, not a thread that
// would only pass it on.
constexpr std::chrono::milliseconds ReceiveHandBackTime{100};

// Who receives from one client connection's socket: the call in progress,
// which takes its own reply, or, between calls, the receive thread, which
// takes what comes when no call waits (a reply that came after its call gave
// up, the end of the connection, a flood). Only one of them reads at a time,
// so no bytes are split between them; the receive thread watches the socket
// without reading and reads only once it knows that no call took the socket
// since it began to watch.
class TReceiveTurns {
public:
  // A call's turn: waits while another call holds one or the receive thread
  // is reading, then holds the socket until EndCall. Never waits for the
  // receive thread to stop watching.
  void BeginCall();
  void EndCall();

  // The receive thread: waits until no call has held the socket for
  // ReceiveHandBackTime, then gives the ticket to watch it with; false once
  // Stop was called.
  bool AwaitWatch(uint64_t& ticket);
  // The receive thread, once what it watched is ready: true when no call has
  // taken the socket since the ticket was given, and it may read, holding
  // the calls off until DoneReading.
  bool BeginReading(uint64_t ticket);
  void DoneReading();

  // The connection ends: AwaitWatch returns false from now on, at once.
  void Stop();

private:
  using TClock = std::chrono::steady_clock;

  std::mutex FLock;
  std::condition_variable FReceiverWake;
  std::condition_variable FCallerWake;
  // Guarded by FLock.
  bool FCallHolds = false;
  bool FReceiverReading = false;
  bool FStopped = false;
  uint32_t FCallersWaiting = 0;
  // Counts the turns calls took; a ticket is its value when given.
  uint64_t FCallTurns = 0;
  TClock::time_point FLastCallEnd{};
};

}  // namespace zelnor
