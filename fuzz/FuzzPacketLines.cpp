// Any input zelnor write reads its packets from: hex lines, bit strings, or
// (auto) a recording when it starts like one. Whatever comes, the source
// gives packets or one error, never a packet from a line past the bound, and
// a packet from a hex line is half its digits long.
//
// Input: byte 0 picks the format; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/CliError.h"
#include "tools/cli/PacketSource.h"

using namespace zelnor;

namespace {

constexpr TInputFormat Formats[] = {TInputFormat::Auto, TInputFormat::Hex, TInputFormat::Bits, TInputFormat::Pcap};

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const TInputFormat format = Formats[data[0] % std::size(Formats)];
  // fmemopen refuses an empty buffer; one byte more keeps it open for any.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text += '\n';
  std::FILE* stream = fmemopen(text.data(), text.size(), "rb");
  Require(stream != nullptr);
  try {
    std::unique_ptr<TPacketSource> source = ReadPacketStream(stream, true, "input", format);
    size_t bytes = 0;
    while (std::optional<std::vector<uint8_t>> packet = source->Next()) {
      bytes += packet->size();
      if (format == TInputFormat::Hex) Require(packet->size() <= MaxInputLineChars / 2);
      if (format == TInputFormat::Bits) Require(packet->size() <= MaxInputLineChars);
    }
    Require(bytes <= text.size() * 8);
  } catch (const ECliError&) {
    // Input that is not packets ends with one error.
  }
  return 0;
}
