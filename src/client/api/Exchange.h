#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "chunks/DIFFChunks.h"
#include "client/api/VClientSock.h"

namespace zelnor {

struct TExchangeResult {
  // 0 (Reply holds the answer), 58, 66, 13, 30, 1460 or 2250.
  int32_t Code;
  std::unique_ptr<TDIFFChunk> Reply;
  // With 58: the server's device status.
  uint32_t ServerStatus = 0;
};

// Sends the serialised request and waits for its reply, whose tag must be
// successTag; other replies end the call as their codes say, except that the
// first unexpected one is answered with a resend request. Every arrival of
// bytes starts a new wait of the handle's time-out, within MaxCallTimeouts
// of them for the whole call (then 1460); the end of the connection ends the
// wait (2250), and so does a flood of bytes past MaxUnprocessedReplyBytes,
// which drops the connection. The caller holds the handle's call lock and
// the socket's receive side (TReceivingCall): the reply is taken from the
// socket on the calling thread.
// The server answers every request once and in order, so the replies that
// earlier calls gave up on are dropped first, and what this call gives up on
// is left owed for the next one to drop: a time-out leaves nothing behind
// that a later call could take for its own answer. Bytes behind the reply
// stay for the next data call.
TExchangeResult Exchange(TVClientSock& handle, const std::string& request, std::string_view successTag);

// Asks the server to send this connection's last reply again; does not
// wait. Whatever was received so far stays: a valid reply already on its
// way is still taken. False when the request could not be built.
bool RequestResend(TVClientSock& handle);

}  // namespace zelnor
