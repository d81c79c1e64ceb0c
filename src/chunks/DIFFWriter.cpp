/*
 * Turns a chunk and everything below it into one string. BodyLength first walks the whole tree and
 * adds up each body, checking every level against its 32-bit field. SerialiseChunk then reserves
 * the full size and AppendChunk writes depth first. Every length-prefixed block (a chunk body, a
 * header block, a child list) starts as a zero placeholder. Its real length is stored at the
 * remembered offset once its contents are appended. A body holds the header block, then the child
 * list, then the payload; each block is present only when it is not empty, which the flags packed
 * into the tag word record.
 */
#include "chunks/DIFFWriter.h"

namespace zelnor {

namespace {

// Body length N of the chunk; raises EDIFFBufferError when it, or that of a
// chunk below it, does not fit in its 32-bit field.
uint64_t BodyLength(const TDIFFChunk& chunk) {
  uint64_t length = chunk.Payload().size();
  if (!chunk.Headers().empty()) {
    // The two UInt32Size fields are the block's own length and its header count. Each header then
    // adds a length field for its name and one for its value: a single header "ab" → "xyz" adds
    // 2·UInt32Size + 5.
    length += 2 * UInt32Size;
    for (const THeaderEntry& header : chunk.Headers())
      length += 2 * UInt32Size + header.Name.size() + header.Value.size();
  }
  if (!chunk.Chunks().empty()) {
    length += 2 * UInt32Size;
    // The recursion checks every child's own length as well, so an oversized grandchild raises
    // before a single byte is written.
    for (const auto& child : chunk.Chunks()) length += ChunkPrefixSize + BodyLength(*child);
  }
  // The sum is kept in 64 bits, so even a tree larger than 4 GiB cannot wrap before the check sees
  // it.
  return CheckedFieldLength(length);
}

void AppendHeaderBlock(const THeaderEntries& headers, std::string& out) {
  // The stored length counts everything after the length field, the count field included. For one
  // header "ab" → "xyz" that is 3·UInt32Size + 5.
  const size_t lengthAt = out.size();
  AppendUInt32(out, 0);
  AppendUInt32(out, static_cast<uint32_t>(headers.size()));
  for (const THeaderEntry& header : headers) {
    AppendUInt32(out, static_cast<uint32_t>(header.Name.size()));
    out.append(header.Name);
    AppendUInt32(out, static_cast<uint32_t>(header.Value.size()));
    out.append(header.Value);
  }
  StoreUInt32(out, lengthAt, static_cast<uint32_t>(out.size() - lengthAt - UInt32Size));
}

// Declared ahead because AppendChunkList and AppendChunk call each other.
void AppendChunk(const TDIFFChunk& chunk, std::string& out);

void AppendChunkList(const TDIFFChunks& children, std::string& out) {
  const size_t lengthAt = out.size();
  AppendUInt32(out, 0);
  AppendUInt32(out, static_cast<uint32_t>(children.size()));
  for (const auto& child : children) AppendChunk(*child, out);
  StoreUInt32(out, lengthAt, static_cast<uint32_t>(out.size() - lengthAt - UInt32Size));
}

// Lengths are filled in behind their blocks; BodyLength has already made sure
// that they fit.
void AppendChunk(const TDIFFChunk& chunk, std::string& out) {
  const bool hasHeaders = !chunk.Headers().empty();
  const bool hasChildren = !chunk.Chunks().empty();
  // The flags tell a reader which optional blocks follow, so they must use the same tests as the
  // two appends below.
  AppendUInt32(out, PackTag(chunk.Tag(), hasChildren, hasHeaders));
  const size_t lengthAt = out.size();
  AppendUInt32(out, 0);
  if (hasHeaders) AppendHeaderBlock(chunk.Headers(), out);
  if (hasChildren) AppendChunkList(chunk.Chunks(), out);
  // The payload has no length of its own: it is whatever the body length leaves after the blocks.
  out.append(chunk.Payload());
  StoreUInt32(out, lengthAt, static_cast<uint32_t>(out.size() - lengthAt - UInt32Size));
}

}  // namespace

std::string SerialiseChunk(const TDIFFChunk& chunk) {
  std::string out;
  // BodyLength runs before anything is appended, so a tree that does not fit raises with no
  // partial output, and the reserve keeps the appends from reallocating.
  out.reserve(ChunkPrefixSize + BodyLength(chunk));
  AppendChunk(chunk, out);
  return out;
}

}  // namespace zelnor
