#include "support/ChunkClient.h"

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
  std::string received = FPeer.Received();
  size_t count = 0;
  for (size_t at = FTaken; received.size() - at >= ChunkPrefixSize;) {
    size_t whole = ChunkPrefixSize + DecodeUInt32(received, at + 4);
    if (received.size() - at < whole) break;
    at += whole;
    ++count;
  }
  return count;
}

std::string TChunkClient::TakeReplyBytes() {
  std::string received = FPeer.Received();
  if (received.size() - FTaken < ChunkPrefixSize) return {};
  size_t whole = ChunkPrefixSize + DecodeUInt32(received, FTaken + 4);
  if (received.size() - FTaken < whole) return {};
  std::string reply = received.substr(FTaken, whole);
  FTaken += whole;
  return reply;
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
  if (value.size() != 4) return -1;
  return static_cast<int32_t>(DecodeUInt32(value, 0));
}
