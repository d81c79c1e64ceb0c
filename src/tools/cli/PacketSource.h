#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelnor {

// Longest line of hex digits or bits write takes: a hex packet of 8 MiB, a
// bit string of some 1.8 MiB.
constexpr size_t MaxInputLineChars = size_t{16} << 20;

// Where write takes its packets from, one at a time.
class TPacketSource {
public:
  virtual ~TPacketSource() = default;
  // The next packet; none at the end. Throws ECliError for input that is
  // not packets, naming the line.
  virtual std::optional<std::vector<uint8_t>> Next() = 0;
};

// How write reads its input: hex lines, bit strings, a pcap recording, or
// (Auto) a recording when the input starts like one and hex lines otherwise.
enum class TInputFormat { Auto, Hex, Bits, Pcap };

std::optional<TInputFormat> ParseInputFormat(std::string_view name);

// The packets of path ("-" for standard input), read as they are taken; the
// path is opened once, so a pipe or a FIFO serves too. In the text forms
// each line is one packet; blank lines and lines starting with "#" are
// skipped. A recording is read record by record.
std::unique_ptr<TPacketSource> OpenPacketSource(const std::string& path, TInputFormat format);

// The packets of a stream already open, named name in errors; the source
// closes it when owned.
std::unique_ptr<TPacketSource> ReadPacketStream(std::FILE* stream, bool owned, const std::string& name,
                                                TInputFormat format);

}  // namespace zelnor
