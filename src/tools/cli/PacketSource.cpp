#include "tools/cli/PacketSource.h"

#include <cerrno>
#include <cstring>
#include <functional>

#include "formats/PacketRecording.h"
#include "tools/cli/CliError.h"
#include "tools/cli/PacketEncoding.h"

namespace zelnor {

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
      if (!bytes) throw ECliError(Where() + ": not " + std::string(FWhat));
      return bytes;
    }
    return std::nullopt;
  }

private:
  std::string Where() const { return FName + ", line " + std::to_string(FLineNumber); }

  // One line without its end; a line longer than the bound is refused as
  // soon as it passes it, so that input without line ends (a device file,
  // a binary) costs no more than the bound. Only this thread reads the
  // stream, so it is read without stdio's lock per character.
  bool ReadLine(std::string& line) {
    line.clear();
    int c;
    while ((c = getc_unlocked(FStream)) != EOF && c != '\n') {
      if (line.size() == MaxInputLineChars)
        throw ECliError(FName + ", line " + std::to_string(FLineNumber + 1) + ": longer than " +
                        std::to_string(MaxInputLineChars) + " characters");
      line += static_cast<char>(c);
    }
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

// A recording read record by record from the stream already open, so that a
// pipe or a FIFO is read once and a long recording never sits in memory
// whole: only the record in hand is held (libpcap bounds its length).
class TRecordingSource final : public TPacketSource {
public:
  TRecordingSource(std::FILE* stream, bool owned, std::string name)
      : FName(std::move(name)), FReader(formats::TRecordingReader::OpenStream(stream, owned)) {
    ThrowOnError();
  }

  std::optional<std::vector<uint8_t>> Next() override {
    std::optional<formats::TRecord> record = FReader.Next();
    ThrowOnError();
    if (!record) return std::nullopt;
    return std::vector<uint8_t>(record->Bytes.begin(), record->Bytes.end());
  }

private:
  void ThrowOnError() const {
    if (!FReader.Error().empty()) throw ECliError(FName + ": " + FReader.Error());
  }

  std::string FName;
  formats::TPacketRecordingReader FReader;
};

}  // namespace

std::optional<TInputFormat> ParseInputFormat(std::string_view name) {
  for (const TInputName& each : InputNames)
    if (each.Name == name) return each.Format;
  return std::nullopt;
}

std::unique_ptr<TPacketSource> OpenPacketSource(const std::string& path, TInputFormat format) {
  const bool standardInput = path == "-";
  std::FILE* stream = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (stream == nullptr) throw ECliError("cannot open " + path + ": " + std::strerror(errno));
  return ReadPacketStream(stream, !standardInput, standardInput ? "standard input" : path, format);
}

std::unique_ptr<TPacketSource> ReadPacketStream(std::FILE* stream, bool owned, const std::string& name,
                                                TInputFormat format) {
  if (format == TInputFormat::Auto) {
    // Looked at in the stream itself: a pipe or a FIFO cannot be read twice.
    int first = std::getc(stream);
    if (first != EOF) std::ungetc(first, stream);
    format = StartsLikeRecording(first) ? TInputFormat::Pcap : TInputFormat::Hex;
  }
  if (format == TInputFormat::Pcap) return std::make_unique<TRecordingSource>(stream, owned, name);
  if (format == TInputFormat::Bits)
    return std::make_unique<TLineSource>(stream, owned, name, ParseBitsLine, "a bit string (0 and 1)");
  return std::make_unique<TLineSource>(stream, owned, name, ParseHexLine, "hexadecimal digit pairs");
}

}  // namespace zelnor
