// Whatever reads as a chunk must write back to bytes that read as an equal
// chunk and write again to the same bytes; reading from a stream must agree
// with reading from a string; a failed read must leave its target as it was;
// cutting chunks off a buffer must always make progress.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chunks/DIFFChunks.h"

using namespace zelnor;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::unique_ptr<TDIFFChunk> Filled() {
  auto chunk = TDIFFChunk::Create();
  chunk->SetTag("OKOK.");
  chunk->AddHeader("Status", "ok");
  chunk->NewChunk().Payload() = "child";
  chunk->Payload() = "payload";
  return chunk;
}

void CheckRoundTrip(const TDIFFChunk& chunk) {
  const std::string saved = chunk.SaveToString();
  auto copy = TDIFFChunk::CreateFromString(saved);
  Require(*copy == chunk);
  Require(copy->SaveToString() == saved);
}

void CheckStreamAgrees(std::string_view input, const TDIFFChunk* loaded, const std::string& error) {
  TMemoryStream stream{std::string("pre") + std::string(input)};
  stream.SetPosition(3);
  auto chunk = Filled();
  try {
    chunk->LoadFromStream(stream);
  } catch (const EDIFFBufferError& streamError) {
    Require(loaded == nullptr && streamError.Message() == error);
    Require(stream.Position() == 3);
    return;
  }
  Require(loaded != nullptr && *chunk == *loaded);
  Require(stream.Position() == 3 + ChunkPrefixSize + DecodeUInt32(input, UInt32Size));
}

void CheckLoad(std::string_view input) {
  auto chunk = Filled();
  const std::string before = chunk->SaveToString();
  try {
    chunk->LoadFromString(input);
  } catch (const EDIFFBufferError& error) {
    Require(chunk->SaveToString() == before);
    CheckStreamAgrees(input, nullptr, error.Message());
    return;
  }
  CheckRoundTrip(*chunk);
  CheckStreamAgrees(input, chunk.get(), std::string());
}

void CheckExtract(std::string_view input) {
  std::string buffer(input);
  for (;;) {
    const size_t before = buffer.size();
    try {
      if (!ExtractChunk(buffer)) {
        Require(buffer.size() == before);
        return;
      }
    } catch (const EDIFFBufferError&) {
    }
    Require(buffer.size() + ChunkPrefixSize <= before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckLoad(input);
  CheckExtract(input);
  return 0;
}
