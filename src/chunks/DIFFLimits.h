#pragma once

#include <cstdint>

namespace zelnor {

// Bounds a reader puts on serialised chunks. The format itself allows any
// nesting and bodies up to 4 GiB; a peer must not make us recurse without end
// or hold gigabytes for one message.

// Levels of child chunks below the chunk being read: 0 means no children.
constexpr uint32_t MaxChunkNesting = 64;

// Largest body length N a reader accepts (the bytes after the first 8).
constexpr uint32_t MaxChunkBodyLength = 64u * 1024u * 1024u;

// Chunks one read may create, the top one included. Children cost far more
// in memory than the bytes that declare them (an empty child is 8 bytes on
// the wire and some hundred in memory), so 64 MiB of them must not become a
// tree of millions of nodes.
constexpr uint32_t MaxChunksPerRead = 65536;

}  // namespace zelnor
