#pragma once

#include <string>

#include "chunks/DIFFChunks.h"

namespace zelnor {

// The serialised form of the chunk and its subtree. The exact size is worked
// out first so that every byte, the payload among them, is copied only once.
std::string SerialiseChunk(const TDIFFChunk& chunk);

}  // namespace zelnor
