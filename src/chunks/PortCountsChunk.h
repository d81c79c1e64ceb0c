#pragma once

#include <optional>

#include "chunks/DIFFChunks.h"
#include "protocol/PortCounts.h"

namespace zelnor {

// The chunk codec's side of the counter table: the answer to AskCounts.
using protocol::PacketsDropped;
using protocol::TPortCounts;

// The answer chunk: every field a named header, the state 4 bytes wide, the
// counters 8 bytes, least significant byte first.
void WritePortCounts(TDIFFChunk& reply, const TPortCounts& counts);

// The counters an answer carries, a missing header as 0; none when the chunk
// is not that answer or a header has another width than the one its field
// is written with.
std::optional<TPortCounts> ReadPortCounts(const TDIFFChunk& reply);

}  // namespace zelnor
