#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The packets of path ("-" for standard input). In the text forms each line
// is one packet; blank lines and lines starting with "#" are skipped.
std::unique_ptr<TPacketSource> OpenPacketSource(const std::string& path, TInputFormat format);
