/*
 * A test client on a TTestPeer. Requests are built as TDIFFChunks and serialised. Replies are cut
 * from the peer's growing receive buffer, using each chunk's length prefix. FTaken is the offset
 * of the first untaken byte: RepliesWaiting counts from it without moving it, while taking a reply
 * advances it by exactly one whole chunk.
 */
#include "support/ChunkClient.h"

namespace zelnor {

std::unique_ptr<TDIFFChunk> TChunkClient::Request(std::string_view tag, const THeaderEntries& headers,
                                                  std::string payload) {
  auto request = TDIFFChunk::Create();
  request->SetTag(tag);
  for (const THeaderEntry& header : headers) request->AddHeader(header.Name, header.Value);
  request->Payload() = std::move(payload);
  return request;
}

bool TChunkClient::Send(std::string_view tag, const THeaderEntries& headers, std::string payload) {
  return Send(*Request(tag, headers, std::move(payload)));
}

size_t TChunkClient::RepliesWaiting() {
  const size_t received = FPeer.ReceivedSize();
  size_t count = 0;
  // Steps from chunk to chunk; a partial prefix or body ends the count.
  for (size_t at = FTaken; received - at >= ChunkPrefixSize;) {
    size_t whole = WholeReplySize(at);
    if (received - at < whole) break;
    at += whole;
    ++count;
  }
  return count;
}

std::string TChunkClient::TakeReplyBytes() {
  const size_t received = FPeer.ReceivedSize();
  if (received - FTaken < ChunkPrefixSize) return {};
  size_t whole = WholeReplySize(FTaken);
  // A reply whose body has not fully arrived stays in place, and FTaken does not move.
  if (received - FTaken < whole) return {};
  std::string reply = FPeer.ReceivedPart(FTaken, whole);
  FTaken += whole;
  return reply;
}

size_t TChunkClient::WholeReplySize(size_t at) {
  // The size field at byte 4 of the prefix gives the body length; the prefix is added on top.
  return ChunkPrefixSize + DecodeUInt32(FPeer.ReceivedPart(at, ChunkPrefixSize), 4);
}

std::unique_ptr<TDIFFChunk> TChunkClient::TakeReply() {
  std::string bytes = TakeReplyBytes();
  if (bytes.empty()) return nullptr;
  return TDIFFChunk::CreateFromString(bytes);
}

bool TChunkClient::ReceivedEndsWith(const std::string& bytes) {
  return FPeer.Received().ends_with(bytes);
}

std::string Int32Value(int32_t value) {
  return EncodeUInt32(static_cast<uint32_t>(value));
}

int64_t Int32Of(const std::string& value) {
  // -1 lies outside the int32 range, so it cannot be mistaken for a decoded value.
  if (value.size() != 4) return -1;
  return static_cast<int32_t>(DecodeUInt32(value, 0));
}

}  // namespace zelnor
