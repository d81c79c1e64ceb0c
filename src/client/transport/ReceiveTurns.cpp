#include "client/transport/ReceiveTurns.h"

namespace zelnor {

void TReceiveTurns::BeginCall() {
  std::unique_lock guard(FLock);
  if (FCallHolds || FReceiverReading) {
    ++FCallersWaiting;
    FCallerWake.wait(guard, [this] { return !FCallHolds && !FReceiverReading; });
    --FCallersWaiting;
  }
  FCallHolds = true;
  ++FCallTurns;
}

void TReceiveTurns::EndCall() {
  std::lock_guard guard(FLock);
  FCallHolds = false;
  FLastCallEnd = TClock::now();
  // The receive thread is not woken: it looks again once the hand-back time
  // has passed, so a call right behind this one costs it nothing.
  if (FCallersWaiting > 0) FCallerWake.notify_one();
}

bool TReceiveTurns::AwaitWatch(uint64_t& ticket) {
  std::unique_lock guard(FLock);
  for (;;) {
    if (FStopped) return false;
    const TClock::time_point due = FLastCallEnd + ReceiveHandBackTime;
    if (!FCallHolds && TClock::now() >= due) break;
    // While a call holds the socket, its end comes at the earliest now.
    FReceiverWake.wait_until(guard, FCallHolds ? TClock::now() + ReceiveHandBackTime : due);
  }
  ticket = FCallTurns;
  return true;
}

bool TReceiveTurns::BeginReading(uint64_t ticket) {
  std::lock_guard guard(FLock);
  if (FCallHolds || FCallTurns != ticket) return false;
  FReceiverReading = true;
  return true;
}

void TReceiveTurns::DoneReading() {
  std::lock_guard guard(FLock);
  FReceiverReading = false;
  if (FCallersWaiting > 0) FCallerWake.notify_one();
}

void TReceiveTurns::Stop() {
  std::lock_guard guard(FLock);
  FStopped = true;
  FReceiverWake.notify_all();
}

}  // namespace zelnor
