#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "client/api/ReplyBytes.h"
#include "client/transport/DClientSocks.h"

namespace zelnor {

// How long a data call waits for more reply bytes until OVX_SetTimeout.
constexpr int32_t DefaultTimeoutMs = 2000;
// A call ends with ERROR_TIMEOUT after this many of the handle's time-outs
// in all, however often reply bytes came in between: a reply in pieces a
// second apart is legitimate, one byte at a time for ever is not.
constexpr int32_t MaxCallTimeouts = 30;

// One connection handle: a client socket to one port server, the lock that
// serialises the calls made on it, and the bytes received but not yet cut
// into replies. Fields other than the socket are touched only under
// FCallLock.
class TVClientSock {
public:
  // Not yet connected.
  explicit TVClientSock(bool readPort);
  // Frees the socket first, which ends its threads.
  ~TVClientSock();
  TVClientSock(const TVClientSock&) = delete;
  TVClientSock& operator=(const TVClientSock&) = delete;

  std::mutex FCallLock;
  std::unique_ptr<TDClientSock> FSock;
  const bool FReadPort;
  TReplyBytes FReplies;
  int32_t FTimeout = DefaultTimeoutMs;
  // Replies the server still owes to calls that ended without them; they
  // are dropped as they come, before a call takes its own.
  uint32_t FRepliesOwed = 0;

  // Kept by the live-handle table, under its lock.
  uint32_t FCallsInFlight = 0;
  bool FClosing = false;
  std::condition_variable FCallsDone;
};

}  // namespace zelnor
