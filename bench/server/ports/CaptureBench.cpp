// Packet capture speed on a synthetic stream: packets of 176 bits separated by
// 16 gap samples, 64 MiB of samples, handed to the assembler block by block.
// Each capture run is set against a memcpy of the same bytes in the same run
// (the "x_memcpy" column: samples per second relative to memcpy's).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "server/ports/PacketAssembler.h"
#include "server/ports/PacketQueueSink.h"

using namespace zelnor;

namespace {

constexpr size_t StreamBytes = size_t{64} << 20;
constexpr size_t StreamSamples = StreamBytes / sizeof(uint16_t);
constexpr int PacketBits = 176;
constexpr int GapSamples = 16;
constexpr int64_t ExpectedPackets = StreamSamples / (PacketBits + GapSamples);

const std::vector<uint16_t>& SyntheticStream() {
  static const std::vector<uint16_t> samples = [] {
    std::vector<uint16_t> s(StreamSamples);
    std::mt19937 random(176);
    size_t i = 0;
    while (i < s.size()) {
      for (int b = 0; b < GapSamples && i < s.size(); ++b) s[i++] = static_cast<uint16_t>(random() & 0xFEFF) | 0x0100;
      for (int b = 0; b < PacketBits && i < s.size(); ++b) s[i++] = static_cast<uint16_t>(random() & 0xFEFF);
    }
    return s;
  }();
  return samples;
}

// Reuses one storage for every packet, so that the figures are the kernel's.
class TReusingSink : public TPacketSink {
public:
  int64_t Packets = 0;

  uint8_t* StartPacket(uint32_t capacity) override { return Storage(capacity); }
  uint8_t* GrowPacket(uint32_t capacity, uint32_t) override { return Storage(capacity); }
  void FinishPacket(uint32_t) override { ++Packets; }
  void DropPacket() override {}

private:
  uint8_t* Storage(uint32_t capacity) {
    if (FStorage.size() < capacity) FStorage.resize(capacity);
    return FStorage.data();
  }
  std::vector<uint8_t> FStorage;
};

void ConsumeInBlocks(TPacketAssembler& assembler, size_t blockSamples) {
  const std::span<const uint16_t> stream(SyntheticStream());
  for (size_t offset = 0; offset < stream.size(); offset += blockSamples) {
    assembler.Consume(stream.subspan(offset, std::min(blockSamples, stream.size() - offset)));
  }
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint16_t>& source = SyntheticStream();
  std::vector<uint16_t> target(source.size(), 1);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), StreamBytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(StreamSamples));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(StreamBytes));
}

// The kernel alone: one storage reused for every packet.
void BM_Capture(benchmark::State& state) {
  const auto kernel = static_cast<TCaptureKernel>(state.range(0));
  const auto blockSamples = static_cast<size_t>(state.range(1)) / sizeof(uint16_t);
  if (!CaptureKernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  state.SetLabel(CaptureKernelName(kernel));
  for (auto _ : state) {
    TReusingSink sink;
    TPacketAssembler assembler(sink, kernel);
    ConsumeInBlocks(assembler, blockSamples);
    if (sink.Packets != ExpectedPackets) state.SkipWithError("wrong packet count");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(StreamSamples));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(StreamBytes));
}

// The whole path of a port: a record per packet, stamped and queued on a full
// queue, which frees the oldest packet for each new one.
void BM_CaptureIntoQueue(benchmark::State& state) {
  const auto kernel = static_cast<TCaptureKernel>(state.range(0));
  const auto blockSamples = static_cast<size_t>(state.range(1)) / sizeof(uint16_t);
  state.SetLabel(CaptureKernelName(kernel));
  for (auto _ : state) {
    TPacketFIFO fifo;
    TPortCounters counters;
    TPacketQueueSink sink(fifo, counters);
    TPacketAssembler assembler(sink, kernel);
    ConsumeInBlocks(assembler, blockSamples);
    if (fifo.Count() != MaxQueuedPackets) state.SkipWithError("wrong packet count");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(StreamSamples));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(StreamBytes));
}

void KernelsAndBlocks(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"kernel", "block_bytes"});
  for (TCaptureKernel kernel : {TCaptureKernel::Reference, TCaptureKernel::Sse2, TCaptureKernel::Avx2, TCaptureKernel::Avx512}) {
    for (int64_t blockBytes : {512, 65536}) bench->Args({static_cast<int64_t>(kernel), blockBytes});
  }
}

void FastestKernelOnly(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"kernel", "block_bytes"});
  for (int64_t blockBytes : {512, 65536}) bench->Args({static_cast<int64_t>(FastestCaptureKernel()), blockBytes});
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capture)->Apply(KernelsAndBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureIntoQueue)->Apply(FastestKernelOnly)->Unit(benchmark::kMillisecond);

// Adds to each run its samples per second as a multiple of memcpy's, taken from
// the memcpy run of the same program run (the median with the median, and so on).
class TMemcpyRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> annotated = runs;
    for (Run& run : annotated) {
      const auto items = run.counters.find("items_per_second");
      if (items == run.counters.end() || run.aggregate_name == "stddev" || run.aggregate_name == "cv") continue;
      if (run.run_name.function_name == "BM_Memcpy") FMemcpyItemsPerSecond[run.aggregate_name] = items->second.value;
      const auto memcpy = FMemcpyItemsPerSecond.find(run.aggregate_name);
      if (memcpy != FMemcpyItemsPerSecond.end()) run.counters["x_memcpy"] = items->second.value / memcpy->second;
    }
    ConsoleReporter::ReportRuns(annotated);
  }

private:
  std::map<std::string, double> FMemcpyItemsPerSecond;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TMemcpyRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
