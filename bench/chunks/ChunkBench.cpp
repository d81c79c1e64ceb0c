// Writing and reading a data reply, next to a plain copy of its bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "chunks/DIFFChunks.h"

using namespace zelnor;

namespace {

// The sizes of the "Time" header value and of the payload. Reply fills both with one repeated
// byte, so only their lengths shape the measured work.
struct TReplyShape {
  size_t TimeBytes;
  size_t PayloadBytes;
};

// One packet of 22 bytes with its 8-byte time stamp.
constexpr TReplyShape SmallReply{8, 22};
// A full queue of 400 packets: their bytes and one time stamp each.
constexpr TReplyShape LargeReply{400 * 8, 400 * 22};

// Builds an "RDATA" chunk with one "Time" header and a payload of the given sizes. The memcpy and
// load cases serialise it once outside their timed loops, while BM_SaveToString times the
// serialising itself.
std::unique_ptr<TDIFFChunk> Reply(TReplyShape shape) {
  auto reply = TDIFFChunk::Create();
  reply->SetTag("RDATA");
  reply->AddHeader("Time", std::string(shape.TimeBytes, '\x40'));
  reply->Payload() = std::string(shape.PayloadBytes, '\x5A');
  return reply;
}

// Gives every case one item and bytesEach bytes per iteration, so their byte rates compare
// directly with the memcpy baseline of the same serialised size.
void Count(benchmark::State& state, size_t bytesEach) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytesEach));
}

// The baseline copies into a buffer sized once. DoNotOptimize and ClobberMemory stop the compiler
// from dropping a copy whose result is never read.
void BM_Memcpy(benchmark::State& state, TReplyShape shape) {
  const std::string bytes = Reply(shape)->SaveToString();
  std::string copy(bytes.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Count(state, bytes.size());
}

// The byte count comes from the string that the last iteration produced.
void BM_SaveToString(benchmark::State& state, TReplyShape shape) {
  const auto reply = Reply(shape);
  size_t size = 0;
  for (auto _ : state) {
    std::string bytes = reply->SaveToString();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  Count(state, size);
}

// Loads into one chunk reused across iterations, unlike BM_CreateFromString, which makes a new
// chunk on each pass.
void BM_LoadFromString(benchmark::State& state, TReplyShape shape) {
  const std::string bytes = Reply(shape)->SaveToString();
  auto chunk = TDIFFChunk::Create();
  for (auto _ : state) {
    chunk->LoadFromString(bytes);
    benchmark::DoNotOptimize(chunk->Payload().data());
  }
  Count(state, bytes.size());
}

void BM_CreateFromString(benchmark::State& state, TReplyShape shape) {
  const std::string bytes = Reply(shape)->SaveToString();
  for (auto _ : state) {
    auto chunk = TDIFFChunk::CreateFromString(bytes);
    benchmark::DoNotOptimize(chunk->Payload().data());
  }
  Count(state, bytes.size());
}

// Each benchmark runs at both sizes, so the small and large rows line up pairwise.
BENCHMARK_CAPTURE(BM_Memcpy, small, SmallReply);
BENCHMARK_CAPTURE(BM_SaveToString, small, SmallReply);
BENCHMARK_CAPTURE(BM_LoadFromString, small, SmallReply);
BENCHMARK_CAPTURE(BM_CreateFromString, small, SmallReply);
BENCHMARK_CAPTURE(BM_Memcpy, large, LargeReply);
BENCHMARK_CAPTURE(BM_SaveToString, large, LargeReply);
BENCHMARK_CAPTURE(BM_LoadFromString, large, LargeReply);
BENCHMARK_CAPTURE(BM_CreateFromString, large, LargeReply);

}  // namespace

BENCHMARK_MAIN();
