/*
 * Implements the chunk tree. Loading goes through LoadFromString to TDIFFReader::Load, which fills
 * the private fields as a friend, and saving goes through SaveToString to SerialiseChunk.
 * LoadFromStream first pulls the bytes of one serialised chunk out of the stream and rewinds the
 * stream on any failure. SplitChunk and ExtractChunk serve callers that gather bytes into a
 * buffer, cutting one complete chunk off its front at a time.
 */
#include "chunks/DIFFChunks.h"

#include <algorithm>
#include <stdexcept>

#include "chunks/DIFFReader.h"
#include "chunks/DIFFWriter.h"

namespace zelnor {

TDIFFChunk::TDIFFChunk() : FTag(TagLength, '\0') {}

TDIFFChunk::~TDIFFChunk() = default;

std::unique_ptr<TDIFFChunk> TDIFFChunk::Create() { return std::make_unique<TDIFFChunk>(); }

std::unique_ptr<TDIFFChunk> TDIFFChunk::CreateFromStream(TByteStream& stream) {
  auto chunk = Create();
  chunk->LoadFromStream(stream);
  return chunk;
}

std::unique_ptr<TDIFFChunk> TDIFFChunk::CreateFromString(std::string_view bytes) {
  auto chunk = Create();
  chunk->LoadFromString(bytes);
  return chunk;
}

void TDIFFChunk::LoadFromStream(TByteStream& stream) {
  const uint64_t start = stream.Position();
  try {
    // A position at or past the end gives 0 available bytes, so the check below fails and the
    // subtraction does not wrap.
    const uint64_t available = stream.Size() > start ? stream.Size() - start : 0;
    TDIFFReader::CheckPrefixAvailable(available);
    // A stream may deliver less than its size promised; the checks then
    // judge what did arrive.
    std::string bytes(ChunkPrefixSize, '\0');
    // Checking the read count catches a stream shorter than Size claimed. After it, the tag and
    // length bytes are known to be present.
    TDIFFReader::CheckPrefixAvailable(stream.Read(bytes.data(), ChunkPrefixSize));
    // The length is judged against the stream's remaining size. A claim of 100 bytes with only 50
    // left therefore fails before any body storage is allocated.
    const uint32_t bodyLength = TDIFFReader::CheckedBodyLength(bytes, available);
    bytes.resize(ChunkPrefixSize + bodyLength);
    // Shrinking to what the read returned makes LoadFromString see only the bytes that arrived. If
    // fewer than N came, its own length check fails.
    bytes.resize(ChunkPrefixSize + stream.Read(bytes.data() + ChunkPrefixSize, bodyLength));
    LoadFromString(bytes);
  } catch (...) {
    // Any exception, including one from LoadFromString, rewinds to start, so the caller can try
    // again from the same place.
    stream.SetPosition(start);
    throw;
  }
}

void TDIFFChunk::LoadFromString(std::string_view bytes) { TDIFFReader::Load(*this, bytes); }

void TDIFFChunk::SaveToStream(TByteStream& stream) const {
  const std::string bytes = SaveToString();
  stream.Write(bytes.data(), bytes.size());
}

std::string TDIFFChunk::SaveToString() const { return SerialiseChunk(*this); }

uint32_t TDIFFChunk::AddHeader(std::string name, std::string value) {
  FHeaders.push_back(THeaderEntry{std::move(name), std::move(value)});
  // Indices are 0-based: the third header added returns 2.
  return static_cast<uint32_t>(FHeaders.size() - 1);
}

uint32_t TDIFFChunk::AddChunk(std::unique_ptr<TDIFFChunk> chunk) {
  if (!chunk) throw std::invalid_argument("AddChunk needs a chunk.");
  FChunks.push_back(std::move(chunk));
  return static_cast<uint32_t>(FChunks.size() - 1);
}

TDIFFChunk& TDIFFChunk::NewChunk() {
  auto chunk = Create();
  // The reference is taken before the move. The child object stays where it is while the vector of
  // owning pointers grows, so the reference remains valid.
  TDIFFChunk& added = *chunk;
  AddChunk(std::move(chunk));
  return added;
}

const THeaderEntry* TDIFFChunk::FindHeader(std::string_view name) const {
  auto found = std::find_if(FHeaders.begin(), FHeaders.end(),
                            [name](const THeaderEntry& header) { return header.Name == name; });
  return found == FHeaders.end() ? nullptr : &*found;
}

void TDIFFChunk::DeleteHeader(std::string_view name) {
  std::erase_if(FHeaders, [name](const THeaderEntry& header) { return header.Name == name; });
}

std::string TDIFFChunk::GetHeader(std::string_view name) const {
  const THeaderEntry* header = FindHeader(name);
  return header ? header->Value : std::string();
}

void TDIFFChunk::SetTag(std::string_view tag) {
  if (tag.size() != TagLength)
    throw EDIFFParseError("DIFF tag must be 5 characters; cannot set to " + std::to_string(tag.size()) +
                          "-char string \"" + std::string(tag) + "\".");
  FTag = tag;
}

bool operator==(const TDIFFChunk& left, const TDIFFChunk& right) {
  // The four-iterator std::equal also requires the same number of children. Children are compared
  // through the chunks they point to, recursively.
  return left.Tag() == right.Tag() && left.Headers() == right.Headers() && left.Payload() == right.Payload() &&
         std::equal(left.Chunks().begin(), left.Chunks().end(), right.Chunks().begin(), right.Chunks().end(),
                    [](const auto& a, const auto& b) { return *a == *b; });
}

std::string SplitChunk(std::string& buffer) {
  if (buffer.size() < ChunkPrefixSize) return std::string();
  // Summing in 64 bits keeps 8 + N from wrapping for N near 4294967295. Example: a 20-byte buffer
  // whose length field is 4 yields a 12-byte chunk and keeps the other 8 bytes.
  const uint64_t chunkSize = ChunkPrefixSize + uint64_t{DecodeUInt32(buffer, UInt32Size)};
  if (buffer.size() < chunkSize) return std::string();
  std::string chunk = buffer.substr(0, chunkSize);
  buffer.erase(0, chunkSize);
  return chunk;
}

std::unique_ptr<TDIFFChunk> ExtractChunk(std::string& buffer) {
  const std::string bytes = SplitChunk(buffer);
  // A complete chunk is at least 8 bytes, so an empty result only means the buffer is still short.
  if (bytes.empty()) return nullptr;
  return TDIFFChunk::CreateFromString(bytes);
}

}  // namespace zelnor
