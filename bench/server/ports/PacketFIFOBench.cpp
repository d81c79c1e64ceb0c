#include "server/ports/PacketFIFO.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zelnor;

namespace {

// Push then Pop(0) on one thread: the queue's own cost, one record reused.
void BM_PushPop(benchmark::State& state) {
  TPacketFIFO fifo;
  auto packet = std::make_unique<TPacketData>();
  packet->Data.resize(22);
  packet->Len = 22;
  for (auto _ : state) {
    fifo.Push(std::move(packet));
    packet = fifo.Pop(0);
    benchmark::DoNotOptimize(packet.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushPop);

// A producer thread pushes while this thread takes whole chains, as an input
// port's stream thread and request handler do; the producer allocates each
// record and the consumer frees it, as they do in the server. The producer
// holds back while a full queue's worth is in flight, so that the figure is
// the rate the queue delivers without loss.
void BM_ProducerTakeAll(benchmark::State& state) {
  constexpr int64_t Batch = 200000;
  TPacketFIFO fifo;
  std::atomic<int32_t> inFlight{0};
  int64_t received = 0;
  for (auto _ : state) {
    std::thread producer([&] {
      for (int64_t i = 0; i < Batch; ++i) {
        auto packet = std::make_unique<TPacketData>();
        packet->Data.resize(22);
        packet->Len = 22;
        while (inFlight.load(std::memory_order_acquire) >= MaxQueuedPackets) std::this_thread::yield();
        inFlight.fetch_add(1, std::memory_order_acq_rel);
        fifo.Push(std::move(packet));
      }
    });
    for (int64_t got = 0; got < Batch;) {
      int32_t n = 0;
      for (const TPacketData& packet : fifo.TakeAll()) {
        benchmark::DoNotOptimize(packet.Len);
        ++n;
      }
      if (n == 0) std::this_thread::yield();
      inFlight.fetch_sub(n, std::memory_order_acq_rel);
      got += n;
    }
    producer.join();
    received += Batch;
  }
  state.SetItemsProcessed(received);
}
BENCHMARK(BM_ProducerTakeAll)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
