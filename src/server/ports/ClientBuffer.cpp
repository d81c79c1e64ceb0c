#include "server/ports/ClientBuffer.h"

#include <utility>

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

void TClientBuffer::Append(std::string&& bytes) {
  if (Size() == 0) {
    Clear();
    FBytes = std::move(bytes);
  } else {
    FBytes.append(bytes);
  }
}

size_t TClientBuffer::FrontRequestBytes() const {
  if (Size() < ChunkPrefixSize) return ChunkPrefixSize;
  return ChunkPrefixSize + static_cast<size_t>(DecodeUInt32(FBytes, FStart + 4));
}

std::string TClientBuffer::CutRequest() {
  const size_t whole = FrontRequestBytes();
  if (Size() < whole) return {};
  // A request that is all that is held (a large write, typically) leaves
  // without a copy.
  if (FStart == 0 && whole == FBytes.size()) {
    std::string request = std::move(FBytes);
    Clear();
    return request;
  }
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
