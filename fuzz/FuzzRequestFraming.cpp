// The server's request framing: bytes arriving in pieces of any size are cut
// into requests by their length prefix exactly as a plain reading of the
// stream cuts them, nothing lost, reordered or cut twice, whatever the
// compaction of the buffer does on the way.
//
// Input: byte 0 picks the piece size and how many requests are cut after
// each piece; the rest is what a client sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chunks/DIFFBytes.h"
#include "chunks/DIFFChunks.h"
#include "chunks/DIFFLimits.h"
#include "server/ports/ClientBuffer.h"

using namespace zelnor;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The length of the whole request at the front of bytes, or 0 while it is
// not all there.
size_t WholeRequestAt(std::string_view bytes) {
  if (bytes.size() < ChunkPrefixSize) return 0;
  const uint64_t whole = ChunkPrefixSize + uint64_t{DecodeUInt32(bytes, 4)};
  return bytes.size() >= whole ? static_cast<size_t>(whole) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 32 * (data[0] % 7 == 0 ? 4096 : 1);
  const int cutsPerPiece = 1 + data[0] / 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  TClientBuffer buffer;
  size_t sent = 0;
  size_t cut = 0;  // bytes of the stream handed out as requests
  while (sent < stream.size() || buffer.Size() > 0) {
    if (sent < stream.size()) {
      const size_t length = std::min(piece, stream.size() - sent);
      buffer.Append(std::string(stream.substr(sent, length)));
      sent += length;
    }
    bool cutAny = false;
    for (int round = 0; round < cutsPerPiece; ++round) {
      const std::string request = buffer.CutRequest();
      const size_t expected = WholeRequestAt(stream.substr(cut, sent - cut));
      Require(request.size() == expected);
      if (request.empty()) break;
      Require(request == stream.substr(cut, expected));
      cut += expected;
      cutAny = true;
    }
    Require(buffer.Size() == sent - cut);
    const std::string_view rest = stream.substr(cut, sent - cut);
    Require(buffer.DeclaresOversizedRequest() ==
            (rest.size() >= ChunkPrefixSize && DecodeUInt32(rest, 4) > MaxChunkBodyLength));
    // All sent and nothing more to cut: the rest is an unfinished request.
    if (sent == stream.size() && !cutAny) break;
  }
  return 0;
}
