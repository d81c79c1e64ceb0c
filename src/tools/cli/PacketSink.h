#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/cli/StampTime.h"

namespace zelnor {

// Where read puts the packets it fetches.
class TPacketSink {
public:
  virtual ~TPacketSink() = default;
  // False once the destination takes no more (a reader that went away):
  // reading ends there without an error.
  virtual bool Write(const TStampTime& stamp, std::span<const uint8_t> bytes) = 0;
  // Writes out what is buffered; throws ECliError when that fails.
  virtual void Finish() = 0;
};

// The text forms, one line per packet.
enum class TTextFormat { Text, Hex, Bits, Json };

// The format a --format value names; none for another word.
std::optional<TTextFormat> ParseTextFormat(std::string_view name);

// One packet's line, without its end.
std::string PacketLine(TTextFormat format, const TStampTime& stamp, std::span<const uint8_t> bytes);

// Lines into an open stream (standard output or a file the sink owns when
// owned); name is what errors call it.
std::unique_ptr<TPacketSink> MakeTextSink(TTextFormat format, std::FILE* stream, bool owned, std::string name);

// A recording at path (formats/RecordingWriter.h): one record per packet
// with the packet's stamp and bytes. Finish says on standard error how many
// packets were cut, if any.
std::unique_ptr<TPacketSink> MakePcapSink(const std::string& path);

// Whether an output file name asks for a recording (it ends in ".pcap").
bool NamesRecording(std::string_view path);

}  // namespace zelnor
