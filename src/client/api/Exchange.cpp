#include "client/api/Exchange.h"

#include <algorithm>

#include "KavZelnor.h"
#include "chunks/HeaderInts.h"
#include "client/api/Requests.h"
#include "platform/Clock.h"

namespace zelnor {

namespace {

// Resend requests glean what the receive thread delivers this many times.
constexpr int ResendDrainRounds = 4;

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

}  // namespace

TExchangeResult Exchange(TVClientSock& handle, const std::string& request, std::string_view successTag) {
  while (handle.FDataSignal.Wait(0)) {
  }
  TExchangeResult result{OVX_ERROR_TIMEOUT, nullptr};
  if (!TakeIntoReplies(handle)) {
    result.Code = OVX_ERROR_NOT_CONNECTED;
    return result;
  }
  handle.FSock->Send(request);
  const uint32_t startMs = GetTickCountMs();
  const uint64_t limitMs = uint64_t{MaxCallTimeouts} * static_cast<uint32_t>(handle.FTimeout);
  bool resent = false;
  for (;;) {
    std::unique_ptr<TDIFFChunk> reply;
    try {
      if (!handle.FReplies.Empty()) reply = handle.FReplies.CutReply();
      if (!reply) {
        const uint32_t waitMs = std::min(static_cast<uint32_t>(handle.FTimeout), MsLeft(startMs, limitMs));
        if (waitMs == 0 || !handle.FDataSignal.Wait(waitMs)) break;
        // Once the connection is seen ended, everything it received is in
        // the socket's buffer, so taking it next misses nothing.
        const bool connected = handle.FSock->Connected();
        if (!TakeIntoReplies(handle)) {
          result.Code = OVX_ERROR_NOT_CONNECTED;
          break;
        }
        reply = handle.FReplies.CutReply();
        if (!reply && !connected) break;
        if (!reply) continue;
      }
    } catch (const EDIFFError&) {
      result.Code = OVX_ERROR_READ_FAULT;
      break;
    }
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
      handle.FReplies.Clear();
      break;
    }
    resent = true;
    RequestResend(handle);
  }
  if (result.Code == OVX_ERROR_TIMEOUT && !handle.FSock->Connected()) result.Code = OVX_ERROR_NOT_CONNECTED;
  return result;
}

void RequestResend(TVClientSock& handle) {
  handle.FReplies.Clear();
  std::optional<std::string> resend = BuildRequest(Tags::Resend);
  for (int round = 0; round < ResendDrainRounds; ++round) {
    YieldThread();
    handle.FReplies.Discard(handle.FSock->TakeReceived());
  }
  if (resend) handle.FSock->Send(*resend);
}

}  // namespace zelnor
