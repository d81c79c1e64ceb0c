#include "tools/cli/PacketSource.h"

#include <cerrno>
#include <cstring>
#include <functional>

#include "sim/ReplayRecording.h"
#include "tools/cli/CliError.h"
#include "tools/cli/PacketEncoding.h"

namespace {

struct TInputName {
  TInputFormat Format;
  std::string_view Name;
};
constexpr TInputName InputNames[] = {{TInputFormat::Auto, "auto"},
                                     {TInputFormat::Hex, "hex"},
                                     {TInputFormat::Bits, "bits"},
                                     {TInputFormat::Pcap, "pcap"}};

// The first byte of a pcap file's magic number in either byte order, with
// microsecond or nanosecond stamps; no line of hexadecimal digits starts so.
bool StartsLikeRecording(int firstByte) { return firstByte == 0xD4 || firstByte == 0xA1 || firstByte == 0x4D; }

using TLineParser = std::function<std::optional<std::vector<uint8_t>>(std::string_view)>;

class TLineSource final : public TPacketSource {
public:
  TLineSource(std::FILE* stream, bool owned, std::string name, TLineParser parse, std::string_view what)
      : FStream(stream), FOwned(owned), FName(std::move(name)), FParse(std::move(parse)), FWhat(what) {}
  ~TLineSource() override {
    if (FOwned) std::fclose(FStream);
  }

  std::optional<std::vector<uint8_t>> Next() override {
    std::string line;
    while (ReadLine(line)) {
      ++FLineNumber;
      size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos || line[start] == '#') continue;
      std::optional<std::vector<uint8_t>> bytes = FParse(line);
      if (!bytes) throw ECliError(FName + ", line " + std::to_string(FLineNumber) + ": not " + std::string(FWhat));
      return bytes;
    }
    return std::nullopt;
  }

private:
  bool ReadLine(std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(FStream)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && std::ferror(FStream)) throw ECliError("cannot read " + FName + ": " + std::strerror(errno));
    return c != EOF || !line.empty();
  }

  std::FILE* FStream;
  bool FOwned;
  std::string FName;
  TLineParser FParse;
  std::string_view FWhat;
  size_t FLineNumber = 0;
};

class TRecordingSource final : public TPacketSource {
public:
  explicit TRecordingSource(const std::string& path, const std::string& name) {
    TReplayRead read = ReadReplayRecording(path);
    if (!read.Error.empty()) throw ECliError(name + ": " + read.Error);
    FRecording = std::move(read.Recording);
  }

  std::optional<std::vector<uint8_t>> Next() override {
    if (FNext == FRecording->Packets.size()) return std::nullopt;
    return FRecording->Packets[FNext++].Bytes;
  }

private:
  std::shared_ptr<const TReplayRecording> FRecording;
  size_t FNext = 0;
};

}  // namespace

std::optional<TInputFormat> ParseInputFormat(std::string_view name) {
  for (const TInputName& each : InputNames)
    if (each.Name == name) return each.Format;
  return std::nullopt;
}

std::unique_ptr<TPacketSource> OpenPacketSource(const std::string& path, TInputFormat format) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : path;
  std::FILE* stream = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (stream == nullptr) throw ECliError("cannot open " + path + ": " + std::strerror(errno));
  if (format == TInputFormat::Auto) {
    int first = std::getc(stream);
    if (first != EOF) std::ungetc(first, stream);
    format = StartsLikeRecording(first) ? TInputFormat::Pcap : TInputFormat::Hex;
  }
  if (format == TInputFormat::Pcap) {
    // libpcap reads standard input by the name "-" itself.
    if (!standardInput) std::fclose(stream);
    return std::make_unique<TRecordingSource>(path, name);
  }
  if (format == TInputFormat::Bits)
    return std::make_unique<TLineSource>(stream, !standardInput, name, ParseBitsLine, "a bit string (0 and 1)");
  return std::make_unique<TLineSource>(stream, !standardInput, name, ParseHexLine, "hexadecimal digit pairs");
}
