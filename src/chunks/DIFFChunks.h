#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chunks/ByteStream.h"
#include "chunks/DIFFBytes.h"
#include "chunks/DIFFErrors.h"
#include "chunks/DIFFLimits.h"
#include "chunks/DIFFTags.h"

namespace zelnor {

// A serialised chunk starts with its tag word and its body length N; the
// whole chunk is this many bytes plus N.
constexpr size_t ChunkPrefixSize = 8;

struct THeaderEntry {
  std::string Name;
  std::string Value;

  bool operator==(const THeaderEntry&) const = default;
};

class TDIFFChunk;

using THeaderEntries = std::vector<THeaderEntry>;
// A chunk owns its children.
using TDIFFChunks = std::vector<std::unique_ptr<TDIFFChunk>>;

// One chunk: a 5-byte tag, headers (name and value), child chunks and a
// payload; all of them byte strings, compared and copied as bytes. Reading
// fails with EDIFFBufferError and leaves the chunk as it was.
class TDIFFChunk {
public:
  // A chunk whose tag is five 00h bytes, with nothing else.
  TDIFFChunk();
  TDIFFChunk(const TDIFFChunk&) = delete;
  TDIFFChunk& operator=(const TDIFFChunk&) = delete;
  // Destroys the children in list order first.
  virtual ~TDIFFChunk();

  static std::unique_ptr<TDIFFChunk> Create();
  // Reads one chunk at the stream's position; on failure the stream stays
  // where it was.
  static std::unique_ptr<TDIFFChunk> CreateFromStream(TByteStream& stream);
  static std::unique_ptr<TDIFFChunk> CreateFromString(std::string_view bytes);

  // Reads one serialised chunk at the stream's position and leaves the stream
  // right after it; on failure the stream stays where it was.
  virtual void LoadFromStream(TByteStream& stream);
  // Reads one serialised chunk from the start of bytes (bytes after it are
  // ignored) and replaces the whole content with it.
  virtual void LoadFromString(std::string_view bytes);
  // Writes the serialised form with one write; writes nothing when
  // SaveToString fails.
  virtual void SaveToStream(TByteStream& stream) const;
  // The serialised form. Raises EDIFFBufferError when a length would not fit
  // in its 32-bit field (a body beyond 4 GiB).
  virtual std::string SaveToString() const;
  // Each returns the index of what it appended.
  virtual uint32_t AddHeader(std::string name, std::string value);
  // Takes ownership of the child, which must not hold this chunk. Raises
  // std::invalid_argument for none.
  virtual uint32_t AddChunk(std::unique_ptr<TDIFFChunk> chunk);
  // Appends an empty chunk as a child and returns it; this chunk owns it.
  virtual TDIFFChunk& NewChunk();
  // The first header with this name, or nullptr; valid until the headers change.
  virtual const THeaderEntry* FindHeader(std::string_view name) const;
  // Removes every header with this name; the rest keep their order.
  virtual void DeleteHeader(std::string_view name);

  // The value of the first header with this name; empty when there is none.
  std::string GetHeader(std::string_view name) const;
  // Raises EDIFFParseError, leaving the tag as it was, unless tag is 5 bytes.
  void SetTag(std::string_view tag);

  const std::string& Tag() const { return FTag; }
  const THeaderEntries& Headers() const { return FHeaders; }
  const TDIFFChunks& Chunks() const { return FChunks; }
  const std::string& Payload() const { return FPayload; }
  std::string& Payload() { return FPayload; }

private:
  friend class TDIFFReader;

  std::string FTag;
  THeaderEntries FHeaders;
  TDIFFChunks FChunks;
  std::string FPayload;
};

// Same tag, headers, payload and children, compared as bytes down the tree.
bool operator==(const TDIFFChunk& left, const TDIFFChunk& right);

// Cuts the first whole serialised chunk (8 + N bytes) off the front of the
// buffer and returns it; returns an empty string and leaves the buffer as it
// is while the buffer holds less. The tag word is not examined.
std::string SplitChunk(std::string& buffer);

// The chunk that SplitChunk cuts, or nullptr when there is none yet. When the
// cut bytes do not read as a chunk, EDIFFBufferError is raised after they
// have left the buffer.
std::unique_ptr<TDIFFChunk> ExtractChunk(std::string& buffer);

}  // namespace zelnor
