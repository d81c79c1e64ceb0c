/*
 * A packet sink that feeds each packet to a TVcdWriter and writes the text pieces the writer emits
 * to its stream. A write failing with EPIPE marks the reader gone: later text is dropped, Write
 * returns false so that the read loop stops, and Finish writes nothing more. Any other write
 * failure throws. The stream is closed only when the sink owns it.
 */
#include "tools/cli/VcdSink.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tools/cli/CliError.h"

namespace zelnor {

namespace {

class TVcdSink final : public TPacketSink {
public:
  TVcdSink(TVcdHeading heading, std::FILE* stream, bool owned, std::string name)
      : FStream(stream), FOwned(owned), FName(std::move(name)),
        FWriter(std::move(heading), [this](std::string_view text) { Put(text); }) {}
  ~TVcdSink() override {
    if (FOwned) std::fclose(FStream);
  }

  bool Write(const TStampTime& stamp, std::span<const uint8_t> bytes) override {
    FWriter.Packet(stamp, bytes);
    // Put may find the reader gone while this packet's text is emitted, so the flag is read after
    // the packet.
    return !FReaderGone;
  }

  void Finish() override {
    if (FReaderGone) return;
    FWriter.Finish(TStampTime::Now());
    // The writer's final emit can itself find the reader gone, so the flag is checked again before
    // flushing.
    if (!FReaderGone && std::fflush(FStream) != 0) Failed();
  }

private:
  void Put(std::string_view text) {
    if (FReaderGone) return;
    if (std::fwrite(text.data(), 1, text.size(), FStream) != text.size()) Failed();
  }

  // A reader that has gone ends the read quietly; anything else is an error.
  void Failed() {
    // errno here is the one fwrite or fflush left behind.
    if (errno != EPIPE) throw ECliError("cannot write " + FName + ": " + std::strerror(errno));
    FReaderGone = true;
  }

  std::FILE* FStream;
  bool FOwned;
  std::string FName;
  bool FReaderGone = false;
  TVcdWriter FWriter;
};

}  // namespace

std::unique_ptr<TPacketSink> MakeVcdSink(TVcdHeading heading, std::FILE* stream, bool owned, std::string name) {
  return std::make_unique<TVcdSink>(std::move(heading), stream, owned, std::move(name));
}

bool NamesWaveform(std::string_view path) { return path.ends_with(".vcd"); }

std::string VcdProgramName() { return std::string("zelnor ") + ZELNOR_VERSION; }

}  // namespace zelnor
