#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chunks/DIFFChunks.h"
#include "chunks/DIFFLimits.h"

namespace zelnor {

// Reads the serialised form into a chunk. Everything is decoded apart from
// the chunk and moved in only once every check has passed, so that a failure
// leaves the chunk as it was; children built on the way are freed.
class TDIFFReader {
public:
  // The first check, for both strings and streams: 8 bytes must be there.
  static void CheckPrefixAvailable(uint64_t available);
  // The body length claimed by the 8 bytes at the front of prefix, checked
  // against the bytes available from there on and against the bound.
  static uint32_t CheckedBodyLength(std::string_view prefix, uint64_t available);
  // Reads the chunk at the front of bytes with everything below it; returns
  // how many bytes it took (8 + N).
  static size_t Load(TDIFFChunk& target, std::string_view bytes);

private:
  // Where one read is: how deep below the top chunk, and how many more
  // chunks it may create (MaxChunksPerRead in all).
  struct TReadState {
    uint32_t Nesting = 0;
    uint32_t ChunksLeft = MaxChunksPerRead;
  };

  static size_t LoadChunk(TDIFFChunk& target, std::string_view bytes, TReadState& state);
  static THeaderEntries ReadHeaderBlock(std::string_view& body, const std::string& tag);
  static TDIFFChunks ReadChunkList(std::string_view& body, const std::string& tag, TReadState& state);
  // Counts one more chunk of the read; fails past MaxChunksPerRead.
  static void CountChunk(TReadState& state, const std::string& tag);
};

}  // namespace zelnor
