// Any chunk as the answer to "RSTAT": the counters read from it or none, and
// what reads is written back to an answer that reads the same; every header
// the answer carries is as wide as its field is written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "chunks/DIFFChunks.h"
#include "chunks/PortCountsChunk.h"

using namespace zelnor;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TDIFFChunk> chunk;
  try {
    chunk = TDIFFChunk::CreateFromString(bytes);
  } catch (const EDIFFError&) {
    return 0;
  }
  std::optional<TPortCounts> counts = ReadPortCounts(*chunk);
  if (!counts) return 0;
  TDIFFChunk again;
  WritePortCounts(again, *counts);
  std::optional<TPortCounts> reread = ReadPortCounts(again);
  Require(reread.has_value() && *reread == *counts);
  Require(PacketsDropped(*counts) >= counts->QueueFullDrops);
  Require(PacketsDropped(*counts) >= counts->TooLongDrops);
  return 0;
}
