/*
 * Decodes a serialised chunk tree recursively from a string view. LoadChunk checks the 8-byte
 * prefix and counts the chunk. ReadHeaderBlock and ReadChunkList then each consume their block
 * from the front of the body, and what remains is the payload. ReadChunkList calls back into
 * LoadChunk for every child, passing one TReadState through the whole read, so the nesting and
 * chunk-count bounds cover the entire tree. Every failure goes through Fail as an EDIFFBufferError
 * whose message names the tag being read.
 */
#include "chunks/DIFFReader.h"

#include <algorithm>
#include <string>

namespace zelnor {

namespace {

// Each header entry takes at least its two length fields; each child at least
// its 8-byte prefix. Storage is reserved for no more than the bytes can hold.
constexpr size_t MinHeaderEntrySize = 2 * UInt32Size;
constexpr size_t MinChildSize = ChunkPrefixSize;

std::string Decimal(uint64_t value) { return std::to_string(value); }

std::string During(const std::string& tag) { return " (During load of " + tag + " chunk.)"; }

[[noreturn]] void Fail(const std::string& message) { throw EDIFFBufferError(message); }

}  // namespace

void TDIFFReader::CheckPrefixAvailable(uint64_t available) {
  if (available < ChunkPrefixSize)
    Fail("Error loading DIFF chunk: only " + Decimal(available) + " bytes were available.");
}

uint32_t TDIFFReader::CheckedBodyLength(std::string_view prefix, uint64_t available) {
  const uint32_t bodyLength = DecodeUInt32(prefix, UInt32Size);
  // Callers have already checked that available is at least 8, so this subtraction cannot wrap.
  const uint64_t bodyAvailable = available - ChunkPrefixSize;
  if (bodyLength > bodyAvailable)
    Fail("Claimed payload was " + Decimal(bodyLength) + " bytes, but only " + Decimal(bodyAvailable) +
         " bytes were available." + During(UnpackTag(DecodeUInt32(prefix, 0)).Tag));
  // The availability check comes first, so a truncated message is reported as truncated even when
  // its claim also exceeds the bound. The limit applies to every chunk, children included.
  if (bodyLength > MaxChunkBodyLength)
    Fail("Claimed payload was " + Decimal(bodyLength) + " bytes, more than the limit of " +
         Decimal(MaxChunkBodyLength) + " bytes." + During(UnpackTag(DecodeUInt32(prefix, 0)).Tag));
  return bodyLength;
}

size_t TDIFFReader::Load(TDIFFChunk& target, std::string_view bytes) {
  TReadState state;
  return LoadChunk(target, bytes, state);
}

// ChunksLeft starts at 65536, so the 65537th chunk of one read fails and the counter never goes
// below 0.
void TDIFFReader::CountChunk(TReadState& state, const std::string& tag) {
  if (state.ChunksLeft == 0)
    Fail("More than " + Decimal(MaxChunksPerRead) + " chunks in one message." + During(tag));
  --state.ChunksLeft;
}

size_t TDIFFReader::LoadChunk(TDIFFChunk& target, std::string_view bytes, TReadState& state) {
  CheckPrefixAvailable(bytes.size());
  const uint32_t bodyLength = CheckedBodyLength(bytes, bytes.size());
  TUnpackedTag tag = UnpackTag(DecodeUInt32(bytes, 0));
  // Counting before the children are read charges each parent ahead of its descendants, the top
  // chunk included.
  CountChunk(state, tag.Tag);
  std::string_view body = bytes.substr(ChunkPrefixSize, bodyLength);

  THeaderEntries headers;
  // Each reader removes its block from the front of body. The header block must therefore come
  // before the chunk list, and whatever is left afterwards becomes the payload.
  if (tag.HasHeaders) headers = ReadHeaderBlock(body, tag.Tag);
  TDIFFChunks children;
  if (tag.HasChildren) children = ReadChunkList(body, tag.Tag, state);

  // Only the payload copy can still fail, and if it does the payload is
  // unchanged; it goes into the storage the chunk already has. The bytes may
  // be that very payload, which assign allows.
  target.FPayload.assign(body);
  target.FTag = std::move(tag.Tag);
  target.FHeaders = std::move(headers);
  // Swapping hands the old children to the local vector, which destroys them on return.
  target.FChunks.swap(children);
  // The caller advances past exactly this many bytes. Anything in bytes beyond 8 + N is left for
  // it.
  return ChunkPrefixSize + bodyLength;
}

THeaderEntries TDIFFReader::ReadHeaderBlock(std::string_view& body, const std::string& tag) {
  // Eight bytes are required up front: the block's length field and, inside the block, its entry
  // count.
  if (body.size() < 2 * UInt32Size)
    Fail("Chunk claimed to have a header, but only " + Decimal(body.size()) + " bytes were available." +
         During(tag));
  const uint32_t blockLength = DecodeUInt32(body, 0);
  body.remove_prefix(UInt32Size);
  if (blockLength > body.size())
    Fail("Claimed header was " + Decimal(blockLength) + " bytes, but only " + Decimal(body.size()) +
         " bytes were available." + During(tag));
  // The block length counts its own entry-count field but not the length field before it. Example:
  // one entry with a 1-byte name and a 2-byte value gives 4 + (4 + 1) + (4 + 2) = 15.
  if (blockLength < UInt32Size)
    Fail("Claimed header was " + Decimal(blockLength) + " bytes, too short for its 4-byte count." + During(tag));
  std::string_view block = body.substr(0, blockLength);
  body.remove_prefix(blockLength);

  const uint32_t count = DecodeUInt32(block, 0);
  block.remove_prefix(UInt32Size);
  THeaderEntries headers;
  // A claimed count can be as large as 4294967295. Capping it by the bytes present, at 8 per
  // entry, keeps a false count from reserving huge storage.
  headers.reserve(std::min<size_t>(count, block.size() / MinHeaderEntrySize));
  // Bytes left in the block after count entries are skipped, because body has already moved past
  // the whole block.
  for (uint32_t index = 0; index < count; ++index) {
    if (block.size() < UInt32Size)
      Fail("Header name length needs 4 bytes, but only " + Decimal(block.size()) +
           " bytes were available in the header." + During(tag));
    const uint32_t nameLength = DecodeUInt32(block, 0);
    block.remove_prefix(UInt32Size);
    if (nameLength > block.size())
      Fail("Claimed header name was " + Decimal(nameLength) + " bytes, but only " + Decimal(block.size()) +
           " bytes were available in the header." + During(tag));
    std::string_view name = block.substr(0, nameLength);
    block.remove_prefix(nameLength);

    if (block.size() < UInt32Size)
      Fail("Header data length needs 4 bytes, but only " + Decimal(block.size()) +
           " bytes were available in the header." + During(tag));
    const uint32_t valueLength = DecodeUInt32(block, 0);
    block.remove_prefix(UInt32Size);
    if (valueLength > block.size())
      Fail("Claimed header data was " + Decimal(valueLength) + " bytes, but only " + Decimal(block.size()) +
           " bytes were available in the header." + During(tag));
    headers.push_back(THeaderEntry{std::string(name), std::string(block.substr(0, valueLength))});
    block.remove_prefix(valueLength);
  }
  return headers;
}

TDIFFChunks TDIFFReader::ReadChunkList(std::string_view& body, const std::string& tag, TReadState& state) {
  if (body.size() < 2 * UInt32Size)
    Fail("Chunk claimed to have a chunk list, but only " + Decimal(body.size()) + " bytes were available." +
         During(tag));
  const uint32_t listLength = DecodeUInt32(body, 0);
  body.remove_prefix(UInt32Size);
  if (listLength > body.size())
    Fail("Claimed chunk list was " + Decimal(listLength) + " bytes, but only " + Decimal(body.size()) +
         " bytes were available." + During(tag));
  // As with headers, the list length covers the 4-byte count and then the children's serialised
  // bytes.
  if (listLength < UInt32Size)
    Fail("Claimed chunk list was " + Decimal(listLength) + " bytes, too short for its 4-byte count." +
         During(tag));
  std::string_view list = body.substr(0, listLength);
  body.remove_prefix(listLength);

  const uint32_t count = DecodeUInt32(list, 0);
  list.remove_prefix(UInt32Size);
  // An empty list is allowed at any depth; only actual children are refused. With the top chunk at
  // nesting 0, a chunk at nesting 64 may not have children.
  if (count > 0 && state.Nesting >= MaxChunkNesting)
    Fail("Child chunks nested more than " + Decimal(MaxChunkNesting) + " levels deep." + During(tag));
  TDIFFChunks children;
  // The reservation is also capped by the chunks this read may still create, so it never exceeds
  // 65536 slots.
  children.reserve(std::min<size_t>({count, list.size() / MinChildSize, state.ChunksLeft}));
  // Nesting is raised only while this list's children load, so their own lists see the deeper
  // level.
  ++state.Nesting;
  for (uint32_t index = 0; index < count; ++index) {
    auto child = TDIFFChunk::Create();
    // Each child's LoadChunk checks that its 8 + N bytes fit in what is left of the list. It
    // returns that size, which moves the list on to the next child.
    list.remove_prefix(LoadChunk(*child, list, state));
    children.push_back(std::move(child));
  }
  --state.Nesting;
  return children;
}

}  // namespace zelnor
