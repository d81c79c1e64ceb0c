#include "client/api/Exchange.h"

#include <algorithm>

#include "KavZelnor.h"
#include "chunks/HeaderInts.h"
#include "client/api/Requests.h"
#include "platform/Clock.h"

namespace {

// Resend requests glean what the receive thread delivers this many times.
constexpr int ResendDrainRounds = 4;

// What the socket has received, less the rest of a dropped oversized reply.
std::string TakeArrived(TVClientSock& handle) {
  std::string arrived = handle.FSock->TakeReceived();
  const size_t skipped = static_cast<size_t>(std::min<uint64_t>(handle.FSkipBytes, arrived.size()));
  handle.FSkipBytes -= skipped;
  arrived.erase(0, skipped);
  return arrived;
}

void TakeIntoReceived(TVClientSock& handle) {
  handle.FReceived += TakeArrived(handle);
}

// Drops the front reply that declares a body beyond MaxReplyBodyLength: the
// bytes held now, and the rest as they arrive.
bool DropOversizedReply(TVClientSock& handle) {
  std::string& received = handle.FReceived;
  if (received.size() < ChunkPrefixSize || DecodeUInt32(received, UInt32Size) <= MaxReplyBodyLength) return false;
  const uint64_t whole = ChunkPrefixSize + static_cast<uint64_t>(DecodeUInt32(received, UInt32Size));
  if (whole <= received.size()) {
    received.erase(0, static_cast<size_t>(whole));
  } else {
    handle.FSkipBytes = whole - received.size();
    received.clear();
  }
  return true;
}

// The front reply of FReceived, or nullptr while none is whole. Raises
// EDIFFError when it does not load; its bytes are gone then.
std::unique_ptr<TDIFFChunk> NextReply(TVClientSock& handle) {
  if (DropOversizedReply(handle)) throw EDIFFBufferError("The reply is too large.");
  return ExtractChunk(handle.FReceived);
}

}  // namespace

TExchangeResult Exchange(TVClientSock& handle, const std::string& request, std::string_view successTag) {
  while (handle.FDataSignal.Wait(0)) {
  }
  TakeIntoReceived(handle);
  handle.FSock->Send(request);
  bool resent = false;
  TExchangeResult result{OVX_ERROR_TIMEOUT, nullptr};
  for (;;) {
    std::unique_ptr<TDIFFChunk> reply;
    try {
      if (!handle.FReceived.empty()) reply = NextReply(handle);
      if (!reply) {
        if (!handle.FDataSignal.Wait(static_cast<uint32_t>(handle.FTimeout))) break;
        TakeIntoReceived(handle);
        reply = NextReply(handle);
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
      result.ServerStatus = static_cast<uint32_t>(DecodeInt32(reply->GetHeader("Status")));
      break;
    }
    if (reply->Tag() == Tags::WrongDirection) {
      result.Code = OVX_ERROR_BAD_DEV_TYPE;
      break;
    }
    if (resent) {
      result.Code = OVX_ERROR_INVALID_DATA;
      handle.FReceived.clear();
      break;
    }
    resent = true;
    RequestResend(handle);
  }
  if (result.Code == OVX_ERROR_TIMEOUT && !handle.FSock->Connected()) result.Code = OVX_ERROR_NOT_CONNECTED;
  return result;
}

void RequestResend(TVClientSock& handle) {
  handle.FReceived.clear();
  std::optional<std::string> resend = BuildRequest(Tags::Resend);
  for (int round = 0; round < ResendDrainRounds; ++round) {
    YieldThread();
    TakeArrived(handle);
  }
  if (resend) handle.FSock->Send(*resend);
}
