// The packet assembler's bit-plane kernels against the one-sample-at-a-time
// reference: the same fuzzed samples, cut into the same fuzzed blocks, must
// give every kernel this CPU runs the same packets, drops, state and storage
// once a gap sample has ended the last packet.
//
// Input: byte 0 picks the packet bound, byte 1 seeds the block cuts; each
// further byte is one sample: bit 0 the data line, bit 1 the gap line, the
// rest noise on lines no kernel may read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "server/ports/PacketAssembler.h"

using namespace zelnor;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Keeps what an assembler hands over; fresh storage is marked so that a byte
// a kernel failed to write shows.
class TRecordingSink final : public TPacketSink {
public:
  static constexpr uint8_t Unwritten = 0xA5;

  std::vector<std::vector<uint8_t>> Packets;
  std::vector<uint32_t> Capacities;
  int Drops = 0;

  uint8_t* StartPacket(uint32_t capacity) override {
    Capacities.push_back(capacity);
    FStorage.assign(capacity, Unwritten);
    return FStorage.data();
  }
  uint8_t* GrowPacket(uint32_t capacity, uint32_t len) override {
    Require(capacity > FStorage.size() && len <= FStorage.size());
    Capacities.push_back(capacity);
    FStorage.resize(capacity, Unwritten);
    return FStorage.data();
  }
  void FinishPacket(uint32_t len) override {
    Require(len <= FStorage.size());
    Packets.emplace_back(FStorage.begin(), FStorage.begin() + len);
  }
  void DropPacket() override { ++Drops; }

private:
  std::vector<uint8_t> FStorage;
};

struct TOutcome {
  TRecordingSink Sink;
  TPacketState State = TPacketState::NotYet;
  uint32_t Capacity = 0;
};

uint16_t Sample(uint8_t byte) {
  const uint16_t data = byte & 1u;
  const uint16_t gap = (byte & 2u) ? 0x100 : 0;
  const uint16_t noise = static_cast<uint16_t>(((byte & 0xFCu) >> 1) | ((byte & 0xF0u) << 8));
  return static_cast<uint16_t>(data | gap | noise);
}

// Block lengths from a small generator: within 64-sample words, on their
// edges, empty blocks and long ones.
std::vector<size_t> BlockCuts(uint32_t seed, size_t total) {
  std::vector<size_t> lengths;
  uint32_t state = seed * 2654435761u + 1;
  while (total > 0) {
    state = state * 1103515245u + 12345u;
    const uint32_t pick = state >> 16;
    const size_t length = pick % 4 == 0   ? pick % 3
                          : pick % 4 == 1 ? 64
                          : pick % 4 == 2 ? 1 + pick % 200
                                          : 200 + pick % 3000;
    lengths.push_back(length < total ? length : total);
    total -= lengths.back();
  }
  return lengths;
}

void Run(TCaptureKernel kernel, const std::vector<uint16_t>& samples, const std::vector<size_t>& cuts,
         uint32_t maxBytes, TOutcome& outcome) {
  TPacketAssembler assembler(outcome.Sink, kernel, maxBytes);
  size_t at = 0;
  for (size_t length : cuts) {
    assembler.Consume(std::span<const uint16_t>(samples.data() + at, length));
    at += length;
  }
  // The wide kernels hold up to 63 bits before storing them, so they find a
  // packet over the bound later than the reference does; once a gap ends the
  // packet, every kernel must have come to the same.
  const uint16_t gap = 0x100;
  assembler.Consume(std::span<const uint16_t>(&gap, 1));
  outcome.State = assembler.State();
  outcome.Capacity = assembler.Capacity();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Small bounds reach the drop of an overlong packet; the real one is
  // never reached by inputs of fuzzing size.
  const uint32_t maxBytes = data[0] < 128 ? 1 + data[0] % 64 : MaxPacketBytes;
  std::vector<uint16_t> samples;
  samples.reserve(size - 2);
  for (size_t index = 2; index < size; ++index) samples.push_back(Sample(data[index]));
  const std::vector<size_t> cuts = BlockCuts(data[1], samples.size());

  TOutcome reference;
  Run(TCaptureKernel::Reference, samples, cuts, maxBytes, reference);
  for (TCaptureKernel kernel : {TCaptureKernel::Sse2, TCaptureKernel::Avx2, TCaptureKernel::Avx512}) {
    if (!CaptureKernelAvailable(kernel)) continue;
    TOutcome fast;
    Run(kernel, samples, cuts, maxBytes, fast);
    Require(fast.Sink.Packets == reference.Sink.Packets);
    Require(fast.Sink.Drops == reference.Sink.Drops);
    Require(fast.Sink.Capacities == reference.Sink.Capacities);
    Require(fast.State == reference.State && fast.Capacity == reference.Capacity);
  }
  return 0;
}
