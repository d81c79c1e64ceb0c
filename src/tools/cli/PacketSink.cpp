/*
 * Implements the two places read writes packets to: text lines on a stdio stream, and a pcap
 * recording. Both sit behind TPacketSink. The file also maps --format words to formats and renders
 * one packet's line. The text sink turns a broken pipe into a quiet stop (Write returns false) and
 * any other write error into ECliError. The recording sink never stops early; it counts the
 * packets the writer cut and reports them in Finish, which callers invoke once after the last
 * Write.
 */
#include "tools/cli/PacketSink.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "formats/RecordingWriter.h"
#include "tools/cli/CliError.h"
#include "tools/cli/PacketEncoding.h"

namespace zelnor {

namespace {

struct TFormatName {
  TTextFormat Format;
  std::string_view Name;
};
// ParseTextFormat matches these words exactly, so case matters: "HEX" is not found.
constexpr TFormatName FormatNames[] = {
    {TTextFormat::Text, "text"}, {TTextFormat::Hex, "hex"}, {TTextFormat::Bits, "bits"}, {TTextFormat::Json, "json"}};

class TTextSink final : public TPacketSink {
public:
  TTextSink(TTextFormat format, std::FILE* stream, bool owned, std::string name)
      : FFormat(format), FStream(stream), FOwned(owned), FName(std::move(name)) {}
  ~TTextSink() override {
    if (FOwned) std::fclose(FStream);
  }

  bool Write(const TStampTime& stamp, std::span<const uint8_t> bytes) override {
    std::string line = PacketLine(FFormat, stamp, bytes);
    line += '\n';
    // A short write counts as a failure, and Failed then decides from errno whether to stop
    // quietly or throw.
    if (std::fwrite(line.data(), 1, line.size(), FStream) == line.size()) return true;
    // Failed throws unless the reader went away, so false is returned only for a broken pipe.
    Failed();
    return false;
  }

  void Finish() override {
    // A failed flush to a pipe whose reader has gone is also left silent.
    if (std::fflush(FStream) != 0) Failed();
  }

private:
  // A reader that has gone ends the read quietly; anything else is an error.
  void Failed() {
    if (errno != EPIPE) throw ECliError("cannot write " + FName + ": " + std::strerror(errno));
  }

  TTextFormat FFormat;
  std::FILE* FStream;
  bool FOwned;
  std::string FName;
};

class TRecordingSink final : public TPacketSink {
public:
  explicit TRecordingSink(const std::string& path)
      : FPath(path), FWriter(formats::TRecordingWriter::Create(path)) {
    // Create reports a failure through OpenError, so the check here throws before any packet is
    // taken.
    if (!FWriter.OpenError().empty()) throw ECliError("cannot record to " + path + ": " + FWriter.OpenError());
  }

  bool Write(const TStampTime& stamp, std::span<const uint8_t> bytes) override {
    int64_t seconds;
    int32_t micros;
    // Splits the stamp into the epoch seconds and microseconds that a record carries.
    stamp.ToEpoch(seconds, micros);
    // A false Write from the writer is counted as a cut packet, and reading goes on.
    if (!FWriter.Write(seconds, micros, bytes)) ++FCut;
    return true;
  }

  void Finish() override {
    // The flush comes first, so the note on cut packets is printed only once the recording is
    // written out.
    if (!FWriter.Flush()) throw ECliError("cannot write " + FPath + ": " + std::strerror(errno));
    if (FCut > 0)
      std::fprintf(stderr, "zelnor: %llu packets longer than %u bytes were recorded cut to that length\n",
                   static_cast<unsigned long long>(FCut), formats::RecordingSnapLength);
  }

private:
  std::string FPath;
  formats::TRecordingWriter FWriter;
  uint64_t FCut = 0;
};

}  // namespace

std::optional<TTextFormat> ParseTextFormat(std::string_view name) {
  for (const TFormatName& each : FormatNames)
    if (each.Name == name) return each.Format;
  return std::nullopt;
}

std::string PacketLine(TTextFormat format, const TStampTime& stamp, std::span<const uint8_t> bytes) {
  switch (format) {
    case TTextFormat::Hex:
      return HexText(bytes);
    case TTextFormat::Bits:
      return BitsText(bytes);
    case TTextFormat::Json:
      // The JSON form uses the ISO stamp, e.g. a packet 01 FF gives "length":2,"hex":"01ff".
      return "{\"time\":\"" + stamp.IsoText() + "\",\"length\":" + std::to_string(bytes.size()) + ",\"hex\":\"" +
             HexText(bytes) + "\"}";
    case TTextFormat::Text:
      break;
  }
  // The Text form: local time, byte count and hex, each pair separated by two spaces; a packet 01
  // FF ends in "  2  01ff".
  return stamp.LocalText() + "  " + std::to_string(bytes.size()) + "  " + HexText(bytes);
}

std::unique_ptr<TPacketSink> MakeTextSink(TTextFormat format, std::FILE* stream, bool owned, std::string name) {
  return std::make_unique<TTextSink>(format, stream, owned, std::move(name));
}

std::unique_ptr<TPacketSink> MakePcapSink(const std::string& path) { return std::make_unique<TRecordingSink>(path); }

// The match is case-sensitive, so "out.PCAP" is written as text.
bool NamesRecording(std::string_view path) { return path.ends_with(".pcap"); }

}  // namespace zelnor
