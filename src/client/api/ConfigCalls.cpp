/*
 * Builds the configuration requests and queues each on the handle's socket, with no wait for a
 * reply. Every call checks the connection first, then its argument. It then sends one request of
 * one tag, carrying at most one header, through BuildRequest. SetAZero and SetMDIO1 share one
 * SetLines request form. SetPacketBits and SetBlockSize share the positive-value check.
 */
#include "client/api/ConfigCalls.h"

#include <algorithm>
#include <string>
#include <utility>

#include "KavZelnor.h"
#include "chunks/HeaderInts.h"
#include "client/api/Requests.h"

namespace zelnor {

namespace {

int32_t QueueRequest(TVClientSock& handle, std::string_view tag, THeaderEntries headers = {}) {
  std::optional<std::string> request = BuildRequest(tag, std::move(headers));
  // When the request cannot be built, nothing is sent and the call reports an internal error.
  if (!request) return OVX_ERROR_INTERNAL_ERROR;
  handle.FSock->Send(std::move(*request));
  return OVX_ERROR_SUCCESS;
}

int32_t SetLine(TVClientSock& handle, uint32_t line, int32_t on) {
  if (!handle.FSock->Connected()) return OVX_ERROR_NOT_CONNECTED;
  // Checked after the connection, so a disconnected handle reports "not connected" even for a bad
  // line.
  if (line >= DigitalLineCount) return OVX_ERROR_INVALID_INDEX;
  return QueueRequest(handle, Tags::SetLines,
                      {{std::string(1, static_cast<char>(line)), std::string(1, on != 0 ? '\x01' : '\x00')}});
}

int32_t SetPositive(TVClientSock& handle, std::string_view tag, std::string_view header, int32_t value) {
  if (!handle.FSock->Connected()) return OVX_ERROR_NOT_CONNECTED;
  // Zero is refused as well as negative values.
  if (value <= 0) return OVX_ERROR_BAD_LENGTH;
  return QueueRequest(handle, tag, {{std::string(header), EncodeInt32(value)}});
}

int32_t Command(TVClientSock& handle, std::string_view tag) {
  if (!handle.FSock->Connected()) return OVX_ERROR_NOT_CONNECTED;
  return QueueRequest(handle, tag);
}

}  // namespace

int32_t SetFreq(TVClientSock& handle, int32_t hz) {
  if (!handle.FSock->Connected()) return OVX_ERROR_NOT_CONNECTED;
  // Out-of-range rates are clamped, not refused: -5 is sent as 0, and anything above
  // MaxStreamClockHz is sent as that maximum.
  return QueueRequest(handle, Tags::SetFreq, {{std::string(Headers::Hz), EncodeInt32(std::clamp(hz, 0, MaxStreamClockHz))}});
}

int32_t SetPacketBits(TVClientSock& handle, int32_t bits) {
  return SetPositive(handle, Tags::SetBits, Headers::Bits, bits);
}

int32_t SetBlockSize(TVClientSock& handle, int32_t blockBytes) {
  return SetPositive(handle, Tags::SetBlockSize, Headers::Bytes, blockBytes);
}

int32_t SetAZero(TVClientSock& handle, int32_t on) {
  return SetLine(handle, 0, on);
}

int32_t SetMDIO1(TVClientSock& handle, uint32_t line, int32_t on) {
  return SetLine(handle, line, on);
}

int32_t Go(TVClientSock& handle) {
  return Command(handle, Tags::Go);
}

int32_t GoClear(TVClientSock& handle) {
  return Command(handle, Tags::GoClear);
}

int32_t Clear(TVClientSock& handle) {
  return Command(handle, Tags::Clear);
}

}  // namespace zelnor
