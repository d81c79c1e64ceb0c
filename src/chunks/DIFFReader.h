#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chunks/DIFFChunks.h"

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
  // Reads the chunk at the front of bytes, its children nesting levels below
  // the top; returns how many bytes it took (8 + N).
  static size_t Load(TDIFFChunk& target, std::string_view bytes, uint32_t nesting);

private:
  static THeaderEntries ReadHeaderBlock(std::string_view& body, const std::string& tag);
  static TDIFFChunks ReadChunkList(std::string_view& body, const std::string& tag, uint32_t nesting);
};
