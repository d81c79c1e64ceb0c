/*
 * The read and write data calls. Each checks the call with CheckDataCall, builds one request, and
 * runs it through Exchange by way of Settle. On success a reply callback copies what came back
 * into the caller's buffers. Settle decides the lengths for every other outcome: server refusals
 * zero them, while transport failures leave them as they came in. The read calls need a read-port
 * handle and PutData a write-port one. GetAllPackets and GetLatestPacketAndDiscard differ only in
 * the request tag, and both take the payload as data and the Time header as time bytes.
 */
#include "client/api/DataCalls.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "KavZelnor.h"
#include "client/api/Exchange.h"
#include "chunks/HeaderInts.h"
#include "client/api/Requests.h"

namespace zelnor {

namespace {

bool AllPositive(TOutLengths lengths) {
  // A null length counts as not positive, so it gives OVX_ERROR_BAD_LENGTH rather than a null
  // dereference.
  return std::all_of(lengths.begin(), lengths.end(), [](const int32_t* length) { return length != nullptr && *length > 0; });
}

bool AnyMissing(std::initializer_list<const void*> buffers) {
  return std::any_of(buffers.begin(), buffers.end(), [](const void* buffer) { return buffer == nullptr; });
}

// The checks every data call makes before it builds its request, in order;
// on failure the lengths are 0.
int32_t CheckDataCall(TVClientSock& handle, bool readCall, TOutLengths lengths,
                      std::initializer_list<const void*> buffers) {
  int32_t code = OVX_ERROR_SUCCESS;
  // The order decides which code wins: a handle of the wrong port type reports that even when it
  // is also disconnected.
  if (handle.FReadPort != readCall)
    code = OVX_ERROR_BAD_TOKEN_TYPE;
  else if (!handle.FSock->Connected())
    code = OVX_ERROR_NOT_CONNECTED;
  else if (!AllPositive(lengths))
    code = OVX_ERROR_BAD_LENGTH;
  else if (AnyMissing(buffers))
    code = OVX_ERROR_NOACCESS;
  // Only the failure path zeroes the lengths; on success they keep the caller's buffer sizes for
  // the copy.
  if (code != OVX_ERROR_SUCCESS) ZeroLengths(lengths);
  return code;
}

// Copies the front of bytes into buf, at most *len bytes, and sets *len to
// the count copied.
void CopyOut(const std::string& bytes, int32_t* len, void* buf) {
  // *len is positive here, so the cast is exact. A 10-byte payload into *len 4 copies 4 bytes and
  // drops the rest; a 3-byte payload into *len 8 copies 3 and sets *len to 3.
  const size_t count = std::min(bytes.size(), static_cast<size_t>(*len));
  if (count > 0) std::memcpy(buf, bytes.data(), count);
  *len = static_cast<int32_t>(count);
}

// Runs the exchange and settles the lengths for every outcome but success,
// which onReply handles.
TCallResult Settle(TVClientSock& handle, const std::string& request, std::string_view successTag,
                   TOutLengths lengths, const std::function<void(const TDIFFChunk&)>& onReply) {
  TExchangeResult exchanged = Exchange(handle, request, successTag);
  switch (exchanged.Code) {
    case OVX_ERROR_SUCCESS:
      onReply(*exchanged.Reply);
      return OVX_ERROR_SUCCESS;
    case OVX_ERROR_BAD_NET_RESP:
      ZeroLengths(lengths);
      // The server's status goes back as the calling thread's last-error value.
      return {OVX_ERROR_BAD_NET_RESP, exchanged.ServerStatus};
    case OVX_ERROR_BAD_DEV_TYPE:
    case OVX_ERROR_INVALID_DATA:
      ZeroLengths(lengths);
      // These are the server's refusals for the wrong direction or a reply that still did not
      // match after one resend, so nothing was copied.
      return exchanged.Code;
    default:  // read fault, time-out, connection ended: the lengths stay
      return exchanged.Code;
  }
}

TCallResult ReadPackets(TVClientSock& handle, std::string_view tag, int32_t* timeLen, void* timeBuf,
                        int32_t* dataLen, void* dataBuf) {
  // Listing both lengths lets one refusal zero the time and the data length together.
  const TOutLengths lengths{timeLen, dataLen};
  if (int32_t code = CheckDataCall(handle, true, lengths, {timeBuf, dataBuf}); code != OVX_ERROR_SUCCESS)
    return code;
  std::optional<std::string> request = BuildRequest(tag);
  if (!request) return OVX_ERROR_INTERNAL_ERROR;
  return Settle(handle, *request, Tags::Data, lengths, [&](const TDIFFChunk& reply) {
    // The data and the time are each cut to their own buffer's length, independently of each
    // other.
    CopyOut(reply.Payload(), dataLen, dataBuf);
    CopyOut(reply.GetHeader(Headers::Time), timeLen, timeBuf);
  });
}

}  // namespace

TCallResult GetAllPackets(TVClientSock& handle, int32_t* timeLen, void* timeBuf, int32_t* dataLen, void* dataBuf) {
  return ReadPackets(handle, Tags::ReadAll, timeLen, timeBuf, dataLen, dataBuf);
}

TCallResult GetLatestPacketAndDiscard(TVClientSock& handle, int32_t* timeLen, void* timeBuf, int32_t* dataLen,
                                      void* dataBuf) {
  return ReadPackets(handle, Tags::ReadLatest, timeLen, timeBuf, dataLen, dataBuf);
}

TCallResult GetData(TVClientSock& handle, int32_t* len, void* buf) {
  const TOutLengths lengths{len};
  if (int32_t code = CheckDataCall(handle, true, lengths, {buf}); code != OVX_ERROR_SUCCESS) return code;
  // The Len header asks the server for at most as many bytes as the buffer holds.
  std::optional<std::string> request = BuildRequest(Tags::ReadOldest, {{std::string(Headers::Len), EncodeInt32(*len)}});
  if (!request) return OVX_ERROR_INTERNAL_ERROR;
  return Settle(handle, *request, Tags::Data, lengths,
                [&](const TDIFFChunk& reply) { CopyOut(reply.Payload(), len, buf); });
}

TCallResult PutData(TVClientSock& handle, int32_t* len, const void* buf) {
  const TOutLengths lengths{len};
  if (int32_t code = CheckDataCall(handle, false, lengths, {buf}); code != OVX_ERROR_SUCCESS) return code;
  // The first *len bytes of buf become the payload; *len was checked positive, so the cast gives
  // exactly that count.
  std::optional<std::string> request =
      BuildRequest(Tags::Write, {}, std::string_view(static_cast<const char*>(buf), static_cast<size_t>(*len)));
  if (!request) {
    // Here, unlike in the read calls, a request that cannot be built also zeroes the length.
    ZeroLengths(lengths);
    return OVX_ERROR_INTERNAL_ERROR;
  }
  return Settle(handle, *request, Tags::Written, lengths,
                [&](const TDIFFChunk& reply) { *len = DecodeInt32(reply.GetHeader(Headers::Bytes)); });
}

}  // namespace zelnor
