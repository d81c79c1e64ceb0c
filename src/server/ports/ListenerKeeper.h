#pragma once

#include <cstdint>

#include "platform/TimeSource.h"
#include "server/transport/DServerSocks.h"

namespace zelnor {

// Keeps one port listening: an accept thread that ended (its port held by
// another program, the socket failing) is freed and started again, at once
// after one that listened, then after waits that double from
// MinListenerRetryMs up to MaxListenerRetryMs while the starts keep failing.
// An outage lasts from the ended thread's discovery until a thread listens
// again, however many starts it takes. Main thread.
class TListenerKeeper {
public:
  // One look at socket's accept thread at the time now.
  void Check(TDServerSock& socket, TSteadyClock::time_point now);

  // Whether an outage is going on.
  bool Down() const { return FDown; }
  // Outages begun so far.
  uint64_t Outages() const { return FOutages; }
  // The result code of the accept thread that ended last (0 before any).
  int32_t LastResult() const { return FLastResult; }

private:
  void Restart(TDServerSock& socket, TSteadyClock::time_point now);

  bool FDown = false;
  uint64_t FOutages = 0;
  int32_t FLastResult = 0;
  TSteadyClock::time_point FRetryAt{};
  TSteadyClock::duration FWait{};
};

}  // namespace zelnor
