#include "client/api/ReplyBytes.h"

#include <algorithm>
#include <optional>

#include "chunks/DIFFBytes.h"

namespace zelnor {

bool TReplyBytes::Add(std::string_view arrived) {
  const std::string_view kept = Skip(arrived);
  if (kept.size() > MaxUnprocessedReplyBytes - Size()) return false;
  FBytes.append(kept);
  return true;
}

std::string_view TReplyBytes::Skip(std::string_view arrived) {
  const size_t skipped = static_cast<size_t>(std::min<uint64_t>(FSkipBytes, arrived.size()));
  FSkipBytes -= skipped;
  return arrived.substr(skipped);
}

std::optional<uint64_t> TReplyBytes::FrontReplySize() const {
  const std::string_view unprocessed = std::string_view(FBytes).substr(FStart);
  if (unprocessed.size() < ChunkPrefixSize) return std::nullopt;
  return ChunkPrefixSize + uint64_t{DecodeUInt32(unprocessed, UInt32Size)};
}

std::unique_ptr<TDIFFChunk> TReplyBytes::CutReply() {
  const std::optional<uint64_t> whole = FrontReplySize();
  if (!whole) return nullptr;
  // Known as soon as the prefix is in: the rest is not waited for.
  if (*whole > ChunkPrefixSize + uint64_t{MaxReplyBodyLength}) {
    DropOversizedReply(*whole);
    throw EDIFFBufferError("The reply is too large.");
  }
  if (*whole > Size()) return nullptr;
  const size_t length = static_cast<size_t>(*whole);
  // Cut first: a reply that does not load is gone all the same.
  std::unique_ptr<TDIFFChunk> chunk;
  try {
    chunk = TDIFFChunk::CreateFromString(std::string_view(FBytes).substr(FStart, length));
  } catch (...) {
    Cut(length);
    throw;
  }
  Cut(length);
  return chunk;
}

// Drops an oversized front reply: the bytes held now, and the rest as they
// arrive.
void TReplyBytes::DropOversizedReply(uint64_t whole) {
  const size_t held = static_cast<size_t>(std::min<uint64_t>(whole, Size()));
  FSkipBytes = whole - held;
  Cut(held);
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

}  // namespace zelnor
