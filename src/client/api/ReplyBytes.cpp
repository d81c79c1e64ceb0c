#include "client/api/ReplyBytes.h"

#include <algorithm>

#include "chunks/DIFFBytes.h"

bool TReplyBytes::Add(std::string_view arrived) {
  const std::string_view kept = Skip(arrived);
  if (kept.size() > MaxUnprocessedReplyBytes - Size()) return false;
  FBytes.append(kept);
  return true;
}

void TReplyBytes::Discard(std::string_view arrived) {
  Skip(arrived);
}

std::string_view TReplyBytes::Skip(std::string_view arrived) {
  const size_t skipped = static_cast<size_t>(std::min<uint64_t>(FSkipBytes, arrived.size()));
  FSkipBytes -= skipped;
  return arrived.substr(skipped);
}

std::unique_ptr<TDIFFChunk> TReplyBytes::CutReply() {
  if (DropOversizedReply()) throw EDIFFBufferError("The reply is too large.");
  const std::string_view unprocessed = std::string_view(FBytes).substr(FStart);
  if (unprocessed.size() < ChunkPrefixSize) return nullptr;
  const size_t whole = ChunkPrefixSize + DecodeUInt32(unprocessed, UInt32Size);
  if (unprocessed.size() < whole) return nullptr;
  const std::string_view reply = unprocessed.substr(0, whole);
  // Cut first: a reply that does not load is gone all the same.
  std::unique_ptr<TDIFFChunk> chunk;
  try {
    chunk = TDIFFChunk::CreateFromString(reply);
  } catch (...) {
    Cut(whole);
    throw;
  }
  Cut(whole);
  return chunk;
}

// Drops the front reply that declares a body beyond MaxReplyBodyLength: the
// bytes held now, and the rest as they arrive.
bool TReplyBytes::DropOversizedReply() {
  const std::string_view unprocessed = std::string_view(FBytes).substr(FStart);
  if (unprocessed.size() < ChunkPrefixSize || DecodeUInt32(unprocessed, UInt32Size) <= MaxReplyBodyLength)
    return false;
  const uint64_t whole = ChunkPrefixSize + uint64_t{DecodeUInt32(unprocessed, UInt32Size)};
  const size_t held = static_cast<size_t>(std::min<uint64_t>(whole, unprocessed.size()));
  FSkipBytes = whole - held;
  Cut(held);
  return true;
}

void TReplyBytes::Cut(size_t count) {
  FStart += count;
  if (FStart == FBytes.size()) {
    Clear();
  } else if (FStart > FBytes.size() - FStart) {
    FBytes.erase(0, FStart);
    FStart = 0;
  }
}

void TReplyBytes::Clear() {
  FBytes.clear();
  FStart = 0;
}
