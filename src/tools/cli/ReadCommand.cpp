#include "tools/cli/ReadCommand.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "tools/cli/CallWatch.h"
#include "tools/cli/CliError.h"
#include "tools/cli/PortAsker.h"
#include "tools/cli/Progress.h"
#include "tools/cli/VcdSink.h"

namespace zelnor {

namespace {

using TClock = std::chrono::steady_clock;

// Each fetch passes buffers as long as the longest reply the library takes
// in (its MaxReplyBodyLength), so that no packet is ever cut: the server
// has dropped the packets of a reply by the time it is cut. They are left
// untouched until a reply is written into them, so they take up room only
// as far as replies reach.
constexpr int32_t ReplyBufferBytes = 64 << 20;
// How long the loop waits before asking again when nothing was queued.
constexpr auto EmptyQueuePoll = std::chrono::milliseconds(10);
// How long the port has to tell its clock before --freq changes it.
constexpr uint32_t ClockQueryTimeoutMs = 2000;

bool WritesWaveform(const TReadOptions& options) {
  if (NamesRecording(options.Output)) return false;
  return options.Waveform || NamesWaveform(options.Output);
}

// A waveform needs the port's clock, which the library cannot ask the
// server for: only the one the read sets is known.
TVcdHeading WaveformHeading(const TReadOptions& options) {
  if (!options.Settings.FreqHz || *options.Settings.FreqHz <= 0)
    throw ECliError("a waveform needs the port's running clock: give it with --freq HZ");
  std::optional<uint32_t> bits;
  if (options.Settings.PacketBits) bits = static_cast<uint32_t>(*options.Settings.PacketBits);
  return {VcdProgramName(), options.Port.Name(), static_cast<uint32_t>(*options.Settings.FreqHz), bits};
}

std::unique_ptr<TPacketSink> OpenSink(const TReadOptions& options) {
  if (NamesRecording(options.Output)) return MakePcapSink(options.Output);
  std::optional<TVcdHeading> waveform;
  if (WritesWaveform(options)) waveform = WaveformHeading(options);
  if (options.Output.empty()) {
    if (waveform) return MakeVcdSink(*waveform, stdout, false, "standard output");
    return MakeTextSink(options.Format, stdout, false, "standard output");
  }
  std::FILE* file = std::fopen(options.Output.c_str(), "wb");
  if (file == nullptr) throw ECliError("cannot open " + options.Output + ": " + std::strerror(errno));
  if (waveform) return MakeVcdSink(*waveform, file, true, options.Output);
  return MakeTextSink(options.Format, file, true, options.Output);
}

class TReader {
public:
  TReader(const TReadOptions& options, const std::atomic<bool>& stop)
      : FOptions(options), FStop(stop), FPort(options.Host, options.Port),
        FStamps(new uint8_t[ReplyBufferBytes]), FData(new uint8_t[ReplyBufferBytes]),
        FProgress(options.Progress, stderr) {}

  TReadTotals Run() {
    std::unique_ptr<TPacketSink> sink = OpenSink(FOptions);
    const TClockRestore restore{*this, ClockChange()};
    FPort.Apply(FOptions.Settings);
    FPort.Check(OVX_GoClear(FPort.Handle()));
    FStart = TClock::now();
    while (!Done()) {
      size_t fetched = FetchInto(*sink);
      if (FReaderGone) break;
      FProgress.Update(FTotals.Packets, FTotals.Bytes);
      if (fetched == 0) std::this_thread::sleep_for(EmptyQueuePoll);
    }
    sink->Finish();
    FProgress.Finish(FTotals.Packets, FTotals.Bytes);
    return FTotals;
  }

private:
  struct TClockChange {
    // None where the server does not report the clock it has.
    std::optional<int32_t> Before;
    int32_t Set;
  };

  // Sets the clock back on every way out of the read, a failure's too.
  struct TClockRestore {
    TReader& Reader;
    std::optional<TClockChange> Change;
    ~TClockRestore() {
      if (Change) Reader.RestoreClock(*Change);
    }
  };

  // What --freq changes, asked before it does; none when it changes nothing
  // or the clock is to be kept running.
  std::optional<TClockChange> ClockChange() const {
    if (!FOptions.Settings.FreqHz || FOptions.KeepStreaming) return std::nullopt;
    const int32_t set = std::clamp(*FOptions.Settings.FreqHz, 0, MaxFreqHz());
    TPortAsker asker(FOptions.Host, FOptions.Port.TcpPort(), ClockQueryTimeoutMs);
    TPortCounters counts;
    if (asker.Code() != OVX_ERROR_SUCCESS || ZLX_ReadCounts(asker.Handle(), ClockQueryTimeoutMs, &counts.Raw) != 0 ||
        !counts.ClockHz())
      return TClockChange{std::nullopt, set};
    if (*counts.ClockHz() == set) return std::nullopt;
    return TClockChange{counts.ClockHz(), set};
  }

  // A one-shot read leaves the port as it found it: a clock left running
  // fills the queue that nobody takes, and counts every packet pushed out.
  void RestoreClock(const TClockChange& clock) {
    const std::string port = FOptions.Port.Name();
    if (!clock.Before) {
      std::fprintf(stderr, "zelnor: %s's clock left at %d Hz: the server does not tell the one it had\n", port.c_str(),
                   clock.Set);
      return;
    }
    int32_t result = OVX_SetFreq(FPort.Handle(), *clock.Before);
    if (result == OVX_ERROR_SUCCESS)
      std::fprintf(stderr, "zelnor: %s's clock set back to %d Hz (--keep-streaming keeps it running)\n",
                   port.c_str(), *clock.Before);
    else
      std::fprintf(stderr, "zelnor: %s's clock left at %d Hz: %s\n", port.c_str(), clock.Set,
                   ResultMeaning(result).c_str());
  }

  bool Done() const {
    if (FStop.load() || FReaderGone) return true;
    if (FOptions.Count && FTotals.Packets >= *FOptions.Count) return true;
    return FOptions.Seconds && std::chrono::duration<double>(TClock::now() - FStart).count() >= *FOptions.Seconds;
  }

  // One fetch of every queued packet, each written out while the count
  // allows; the number fetched.
  size_t FetchInto(TPacketSink& sink) {
    int32_t stampLength = ReplyBufferBytes;
    int32_t dataLength = ReplyBufferBytes;
    int32_t result;
    {
      // A stop request cuts a call that does not end: what was read so far
      // is still written out.
      TWatchedCall watched(FPort.Handle());
      result = OVX_GetAllPackets(FPort.Handle(), &stampLength, FStamps.get(), &dataLength, FData.get());
    }
    if (result != OVX_ERROR_SUCCESS && FStop.load()) return 0;
    FPort.Check(result);
    size_t count = static_cast<size_t>(stampLength) / StampBytes;
    if (count == 0) return 0;
    // The server pads or cuts every packet of a reply to the port's length.
    size_t size = static_cast<size_t>(dataLength) / count;
    for (size_t i = 0; i < count && !Done(); ++i) {
      std::span<const uint8_t, StampBytes> stamp(FStamps.get() + i * StampBytes, StampBytes);
      if (!sink.Write(TStampTime::FromBytes(stamp), std::span<const uint8_t>(FData.get() + i * size, size))) {
        FReaderGone = true;
        break;
      }
      ++FTotals.Packets;
      FTotals.Bytes += size;
    }
    return count;
  }

  const TReadOptions& FOptions;
  const std::atomic<bool>& FStop;
  TLibraryPort FPort;
  std::unique_ptr<uint8_t[]> FStamps;
  std::unique_ptr<uint8_t[]> FData;
  TProgress FProgress;
  TClock::time_point FStart;
  TReadTotals FTotals;
  bool FReaderGone = false;
};

}  // namespace

TReadTotals RunRead(const TReadOptions& options, const std::atomic<bool>& stop) {
  if (!options.Port.IsInput)
    throw ECliError(options.Port.Name() + " is an output port; read takes in0, in1, in2 or an input's TCP port");
  // Refused before anything is sent to the port.
  if (WritesWaveform(options)) WaveformHeading(options);
  return TReader(options, stop).Run();
}

}  // namespace zelnor
