// Any file given as a recording to replay (pcap or pcapng, as libpcap reads
// them): either refused with one line of text, or packets within the bounds,
// none empty, that a simulated input then plays without fault at either pace.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/ReplayGenerator.h"
#include "sim/ReplayRecording.h"
#include "sim/SimLimits.h"

using namespace zelnor;

namespace {

constexpr uint32_t SamplesPlayed = 4096;
constexpr uint64_t SamplesSkipped = 1u << 16;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The reader takes a path: the input goes into a file in memory, named
// through /proc.
class TMemoryFile {
public:
  TMemoryFile() : FDescriptor(memfd_create("recording", MFD_CLOEXEC)) { Require(FDescriptor >= 0); }
  ~TMemoryFile() { close(FDescriptor); }

  std::string Hold(const uint8_t* data, size_t size) {
    Require(ftruncate(FDescriptor, 0) == 0);
    Require(pwrite(FDescriptor, data, size, 0) == static_cast<ssize_t>(size));
    return "/proc/self/fd/" + std::to_string(FDescriptor);
  }

private:
  const int FDescriptor;
};

void CheckRecording(const TReplayRecording& recording) {
  Require(!recording.Packets.empty());
  size_t cost = 0;
  for (const TReplayPacket& packet : recording.Packets) {
    Require(!packet.Bytes.empty());
    cost += packet.Bytes.size() + ReplayRecordCostBytes;
  }
  Require(cost <= MaxReplayBytes);
}

// Every sample is a gap sample or a data bit.
void Play(const std::shared_ptr<const TReplayRecording>& recording, bool clockPace, const TSampleClock& clock) {
  TReplayGenerator generator(recording, DefaultGapSamples, clockPace, clock);
  std::vector<uint16_t> samples(SamplesPlayed);
  generator.Fill(samples.data(), SamplesPlayed);
  for (uint16_t sample : samples) Require(sample == GapSample || (sample & ~DataBitMask) == 0);
  generator.Skip(SamplesSkipped);
  generator.Fill(samples.data(), SamplesPlayed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TMemoryFile file;
  const TReplayRead read = ReadReplayRecording(file.Hold(data, size));
  if (!read.Error.empty()) {
    Require(read.Recording == nullptr);
    Require(read.Error.find('\n') == std::string::npos);
    return 0;
  }
  Require(read.Recording != nullptr);
  CheckRecording(*read.Recording);
  TSampleClock clock;
  clock.Set(1e6, std::chrono::steady_clock::now());
  Play(read.Recording, true, clock);
  Play(read.Recording, false, clock);
  return 0;
}
