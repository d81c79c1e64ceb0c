#include "server/ports/ClientBuffer.h"

#include "chunks/DIFFChunks.h"

namespace zelnor {

namespace {
// Storage smaller than this is never compacted; moving it costs nothing worth
// saving.
constexpr size_t CompactAtLeast = 4096;
// Storage an emptied buffer keeps for the next requests; after a large
// request the rest is given back.
constexpr size_t KeptCapacity = 65536;
}  // namespace

void TClientBuffer::Append(std::string_view bytes) {
  FBytes.append(bytes);
}

std::string TClientBuffer::CutRequest() {
  if (Size() < ChunkPrefixSize) return {};
  uint64_t whole = ChunkPrefixSize + static_cast<uint64_t>(DecodeUInt32(FBytes, FStart + 4));
  if (Size() < whole) return {};
  std::string request = FBytes.substr(FStart, whole);
  FStart += whole;
  if (FStart == FBytes.size()) {
    Clear();
  } else if (FStart >= CompactAtLeast && FStart >= FBytes.size() / 2) {
    FBytes.erase(0, FStart);
    FStart = 0;
  }
  return request;
}

bool TClientBuffer::DeclaresOversizedRequest() const {
  return Size() >= ChunkPrefixSize && DecodeUInt32(FBytes, FStart + 4) > MaxChunkBodyLength;
}

void TClientBuffer::Clear() {
  if (FBytes.capacity() > KeptCapacity)
    FBytes = std::string();
  else
    FBytes.clear();
  FStart = 0;
}

}  // namespace zelnor
