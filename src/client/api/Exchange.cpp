#include "client/api/Exchange.h"

#include <algorithm>

#include "KavZelnor.h"
#include "chunks/HeaderInts.h"
#include "client/api/Requests.h"
#include "platform/Clock.h"

namespace zelnor {

namespace {

// Moves what the socket received into the handle's unprocessed bytes; false
// when that would pass their bound, the connection being dropped then.
bool TakeIntoReplies(TVClientSock& handle) {
  if (handle.FReplies.Add(handle.FSock->TakeReceived())) return true;
  handle.FReplies.Clear();
  handle.FSock->Close();
  return false;
}

// The milliseconds left of the whole call at the tick count now.
uint32_t MsLeft(uint32_t startMs, uint64_t limitMs) {
  const uint64_t elapsed = GetTickCountMs() - startMs;
  return elapsed >= limitMs ? 0 : static_cast<uint32_t>(limitMs - elapsed);
}

// The next whole reply that answers a request of this call: the replies owed
// to calls that ended without them come first and are dropped, one that does
// not load among them too. nullptr while none is whole.
std::unique_ptr<TDIFFChunk> CutOwnReply(TVClientSock& handle) {
  for (;;) {
    if (handle.FRepliesOwed == 0) return handle.FReplies.CutReply();
    try {
      if (!handle.FReplies.CutReply()) return nullptr;
    } catch (const EDIFFError&) {
      // Dropped all the same.
    }
    --handle.FRepliesOwed;
  }
}

}  // namespace

TExchangeResult Exchange(TVClientSock& handle, const std::string& request, std::string_view successTag) {
  TExchangeResult result{OVX_ERROR_TIMEOUT, nullptr};
  if (!TakeIntoReplies(handle)) {
    result.Code = OVX_ERROR_NOT_CONNECTED;
    return result;
  }
  handle.FSock->Send(request);
  // Replies still to come for this call's requests: the server answers each
  // request once, in order, "RETRY" included.
  uint32_t awaited = 1;
  const uint32_t startMs = GetTickCountMs();
  const uint64_t limitMs = uint64_t{MaxCallTimeouts} * static_cast<uint32_t>(handle.FTimeout);
  bool resent = false;
  for (;;) {
    std::unique_ptr<TDIFFChunk> reply;
    try {
      reply = CutOwnReply(handle);
      if (!reply) {
        const uint32_t waitMs = std::min(static_cast<uint32_t>(handle.FTimeout), MsLeft(startMs, limitMs));
        if (waitMs == 0 || !handle.FSock->AwaitReceived(waitMs)) break;
        // Once the connection is seen ended, everything it received is in
        // the socket's buffer, so taking it next misses nothing.
        const bool connected = handle.FSock->Connected();
        if (!TakeIntoReplies(handle)) {
          result.Code = OVX_ERROR_NOT_CONNECTED;
          break;
        }
        reply = CutOwnReply(handle);
        if (!reply && !connected) break;
        if (!reply) continue;
      }
    } catch (const EDIFFError&) {
      --awaited;
      result.Code = OVX_ERROR_READ_FAULT;
      break;
    }
    --awaited;
    if (reply->Tag() == successTag) {
      result.Code = OVX_ERROR_SUCCESS;
      result.Reply = std::move(reply);
      break;
    }
    if (reply->Tag() == Tags::NotWorking) {
      result.Code = OVX_ERROR_BAD_NET_RESP;
      result.ServerStatus = static_cast<uint32_t>(DecodeInt32(reply->GetHeader(Headers::Status)));
      break;
    }
    if (reply->Tag() == Tags::WrongDirection) {
      result.Code = OVX_ERROR_BAD_DEV_TYPE;
      break;
    }
    if (resent) {
      result.Code = OVX_ERROR_INVALID_DATA;
      break;
    }
    resent = true;
    if (RequestResend(handle)) ++awaited;
  }
  // What this call leaves unanswered is dropped when it comes, so that every
  // later call gets the answer to its own request.
  handle.FRepliesOwed += awaited;
  if (result.Code == OVX_ERROR_TIMEOUT && !handle.FSock->Connected()) result.Code = OVX_ERROR_NOT_CONNECTED;
  return result;
}

bool RequestResend(TVClientSock& handle) {
  std::optional<std::string> resend = BuildRequest(Tags::Resend);
  if (!resend) return false;
  handle.FSock->Send(*resend);
  return true;
}

}  // namespace zelnor
