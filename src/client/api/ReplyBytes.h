#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chunks/DIFFChunks.h"
#include "chunks/DIFFLimits.h"

namespace zelnor {

// Largest reply body a handle takes in; a reply that declares more ends the
// data call with ERROR_READ_FAULT and its bytes are dropped as they come.
constexpr uint32_t MaxReplyBodyLength = MaxChunkBodyLength;
// Bytes a handle may hold received and not yet cut into replies: two whole
// replies of the largest size. A server sends one reply per request (and one
// again on "RETRY"), so more means it floods the connection, which is then
// dropped.
constexpr size_t MaxUnprocessedReplyBytes = 2 * (ChunkPrefixSize + size_t{MaxReplyBodyLength});

// The bytes a handle has received and not yet cut into replies, and what is
// still to come of an oversized reply being dropped. Replies are cut from the
// front by moving a start mark, so the bytes behind a reply are not copied for
// each one; the storage is compacted only when more of it has been cut than
// stays, which costs at most as much copying as the cut bytes themselves.
class TReplyBytes {
public:
  // Adds bytes that arrived, less those of an oversized reply being dropped.
  // False, and nothing kept, when the unprocessed bytes would pass
  // MaxUnprocessedReplyBytes.
  bool Add(std::string_view arrived);
  // The front reply once it is whole and cut off; nullptr while none is.
  // Raises EDIFFBufferError when it does not load, or declares a body beyond
  // MaxReplyBodyLength (its bytes are then dropped now and as they come).
  std::unique_ptr<TDIFFChunk> CutReply();
  bool Empty() const { return Size() == 0; }
  size_t Size() const { return FBytes.size() - FStart; }
  // Drops every unprocessed byte; an oversized reply is still skipped.
  void Clear();

private:
  // What of arrived is not part of an oversized reply being dropped.
  std::string_view Skip(std::string_view arrived);
  // The whole size its prefix gives the front reply; none before the
  // prefix is in.
  std::optional<uint64_t> FrontReplySize() const;
  // Drops count bytes from the front.
  void Cut(size_t count);
  void DropOversizedReply(uint64_t whole);

  std::string FBytes;
  size_t FStart = 0;
  // Bytes of an oversized reply still to come and to be dropped.
  uint64_t FSkipBytes = 0;
};

}  // namespace zelnor
