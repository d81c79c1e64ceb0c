/*
 * Check ends an outage once the socket listens again; while the accept thread is missing or ended,
 * it opens an outage and calls Restart when the retry time comes. Restart reaps the thread and
 * starts it again, then doubles the wait.
 */
#include "server/ports/ListenerKeeper.h"

#include <algorithm>

#include "server/ports/PortLimits.h"

namespace zelnor {

namespace {

constexpr std::chrono::milliseconds MinWait{MinListenerRetryMs};
constexpr std::chrono::milliseconds MaxWait{MaxListenerRetryMs};

bool Listening(const TDServerSock& socket) {
  return socket.HasListener() && !socket.ListenerEnded() && socket.ListeningPort() != 0;
}

}  // namespace

void TListenerKeeper::Check(TDServerSock& socket, TSteadyClock::time_point now) {
  // A nonzero port is also required, so a thread that has started but is not yet bound keeps the
  // outage open.
  if (FDown && Listening(socket)) FDown = false;
  if (socket.HasListener() && !socket.ListenerEnded()) return;
  if (!FDown) {
    FDown = true;
    ++FOutages;
    FRetryAt = now;
    FWait = MinWait;
  }
  if (now < FRetryAt) return;
  Restart(socket, now);
}

void TListenerKeeper::Restart(TDServerSock& socket, TSteadyClock::time_point now) {
  const int32_t result = socket.ReapListener();
  // A result of -1 leaves the previous code in place.
  if (result != -1) FLastResult = result;
  socket.StartListening();
  FRetryAt = now + FWait;
  FWait = std::min<TSteadyClock::duration>(2 * FWait, MaxWait);
}

}  // namespace zelnor
