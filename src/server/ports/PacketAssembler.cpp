/*
 * Cuts a stream of 16-bit samples into packets with the one-sample-at-a-time kernel, and chooses
 * between the reference and wider kernels. Consume brackets each block with the sink's BeginBlock
 * and EndBlock, and routes the samples to the kernel fixed at construction. A gap sample ends a
 * packet, and the next non-gap sample begins one with storage from the sink. Data bits collect in
 * FBits and are flushed a byte at a time through Reserve, which grows storage by doubling up to
 * FMaxBytes. A packet that would pass that limit is dropped, and its remaining samples are skipped
 * until the next gap.
 */
#include "server/ports/PacketAssembler.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace zelnor {

namespace {

// The sample bit that marks a gap between packets (bit 8).
constexpr uint16_t GapLine = 0x0100;
// The sample bit that carries one data bit (bit 0).
constexpr uint16_t DataLine = 0x0001;

}  // namespace

bool CaptureKernelAvailable(TCaptureKernel kernel) {
  switch (kernel) {
    case TCaptureKernel::Reference:
      return true;
#if defined(__x86_64__)
    case TCaptureKernel::Sse2:
      return true;
    case TCaptureKernel::Avx2:
      // The CPU feature tables must be initialised before __builtin_cpu_supports is asked.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case TCaptureKernel::Avx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    case TCaptureKernel::Sse2:
    case TCaptureKernel::Avx2:
    case TCaptureKernel::Avx512:
      return false;
#endif
  }
  // Reached only for a value outside the enumerators.
  return false;
}

TCaptureKernel FastestCaptureKernel() {
  // Tried widest first, so the first one available is the fastest; Reference needs no test.
  for (TCaptureKernel kernel : {TCaptureKernel::Avx512, TCaptureKernel::Avx2, TCaptureKernel::Sse2}) {
    if (CaptureKernelAvailable(kernel)) return kernel;
  }
  return TCaptureKernel::Reference;
}

const char* CaptureKernelName(TCaptureKernel kernel) {
  switch (kernel) {
    case TCaptureKernel::Reference:
      return "Reference";
    case TCaptureKernel::Sse2:
      return "Sse2";
    case TCaptureKernel::Avx2:
      return "Avx2";
    case TCaptureKernel::Avx512:
      return "Avx512";
  }
  return "?";
}

// A maxPacketBytes of 0 becomes 1. The first capacity is InitialPacketCapacity unless the maximum
// is smaller, e.g. 512 for the 16 MiB default but 100 for a maximum of 100.
TPacketAssembler::TPacketAssembler(TPacketSink& sink, TCaptureKernel kernel, uint32_t maxPacketBytes)
    : FSink(sink),
      FKernel(kernel),
      FMaxBytes(std::max<uint32_t>(maxPacketBytes, 1)),
      FCapacity(std::min(InitialPacketCapacity, FMaxBytes)),
      FCapacityAtStart(FCapacity) {
  if (!CaptureKernelAvailable(kernel)) {
    throw std::invalid_argument("capture kernel not available on this CPU");
  }
}

void TPacketAssembler::Consume(std::span<const uint16_t> samples) {
  FSink.BeginBlock();
  switch (FKernel) {
#if defined(__x86_64__)
    case TCaptureKernel::Sse2:
      ConsumeSse2(samples.data(), samples.size());
      break;
    case TCaptureKernel::Avx2:
      ConsumeAvx2(samples.data(), samples.size());
      break;
    case TCaptureKernel::Avx512:
      ConsumeAvx512(samples.data(), samples.size());
      break;
#endif
    default:
      ConsumeReference(samples.data(), samples.size());
      break;
  }
  FSink.EndBlock();
}

void TPacketAssembler::Restart() {
  // A packet being discarded was already handed to DropPacket, so only a live one is abandoned.
  if (FState == TPacketState::ReceivingPacket && !FDiscarding) FSink.AbandonPacket();
  FState = TPacketState::NotYet;
  FDiscarding = false;
  FData = nullptr;
  FLen = 0;
  FBits = 0;
  FBitCount = 0;
}

void TPacketAssembler::KeepScan(const TScan& scan) {
  FState = scan.State;
  FDiscarding = scan.Discarding;
  FData = scan.Data;
  FLen = scan.Len;
  FCapacity = scan.Capacity;
  FBits = scan.Bits;
  FBitCount = scan.BitCount;
}

void TPacketAssembler::ConsumeReference(const uint16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t sample = samples[i];
    // A gap ends any packet under way, including one being discarded, and so leaves NotYet.
    if (sample & GapLine) {
      if (FState == TPacketState::ReceivingPacket) EndPacket();
      FState = TPacketState::BetweenPackets;
      continue;
    }
    if (FState == TPacketState::NotYet) continue;  // the start of this packet was missed
    if (FState == TPacketState::BetweenPackets) {
      BeginPacket();
      FState = TPacketState::ReceivingPacket;
    }
    if (FDiscarding) continue;
    // Bits fill from the lowest upwards, so the first sample of a byte lands in bit 0.
    FBits |= static_cast<uint64_t>(sample & DataLine) << FBitCount;
    if (++FBitCount == 8) StoreByte();
  }
}

void TPacketAssembler::BeginPacket() {
  FCapacityAtStart = FCapacity;
  FData = FSink.StartPacket(FCapacity);
  FLen = 0;
  FBits = 0;
  FBitCount = 0;
}

void TPacketAssembler::EndPacket() {
  // The flush can call Reserve, which may drop the packet and set FDiscarding; that is why the
  // flag is tested again after it.
  if (!FDiscarding) StorePendingBits();  // which may still find the packet too long
  if (FDiscarding) {
    FDiscarding = false;
    return;
  }
  FSink.FinishPacket(FLen);
  FData = nullptr;
  FLen = 0;
}

void TPacketAssembler::StoreByte() {
  // On failure the packet has been dropped and FDiscarding is set, so the rest of its samples are
  // skipped.
  if (!Reserve(FLen + 1)) return;
  FData[FLen++] = static_cast<uint8_t>(FBits);
  FBits = 0;
  FBitCount = 0;
}

// The bits above the last one of a final partial byte stay 0.
void TPacketAssembler::StorePendingBits() {
  // Rounds up to whole bytes: 11 pending bits give (11+7)/8 = 2 bytes, and 0 bits give none.
  const uint32_t bytes = (FBitCount + 7) / 8;
  if (bytes == 0) return;
  if (!Reserve(FLen + bytes)) return;
  // One 8-byte store replaces the byte loop when that much storage is left; on a little-endian
  // host its bytes are in the same order the loop would write.
  if (std::endian::native == std::endian::little && FLen + 8 <= FCapacity) {
    __builtin_memcpy(FData + FLen, &FBits, 8);  // what lies beyond the packet's end is not part of it
  } else {
    for (uint32_t i = 0; i < bytes; ++i) FData[FLen + i] = static_cast<uint8_t>(FBits >> (8 * i));
  }
  FLen += bytes;
  FBits = 0;
  FBitCount = 0;
}

bool TPacketAssembler::Reserve(uint32_t len) {
  if (len <= FCapacity) return true;
  // Dropping here keeps the growth loop below from ever passing FMaxBytes.
  if (len > FMaxBytes) {
    Drop();
    return false;
  }
  while (FCapacity < len) {
    // Widening to 64 bits keeps the doubling from wrapping. With a capacity of 512 and len 513,
    // this gives 1024, or 600 when FMaxBytes is 600.
    FCapacity = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{FCapacity} * 2, FMaxBytes));
  }
  // The sink keeps the first FLen bytes and may move the storage, so FData is taken anew.
  FData = FSink.GrowPacket(FCapacity, FLen);
  return true;
}

void TPacketAssembler::Drop() {
  FSink.DropPacket();
  FData = nullptr;
  FLen = 0;
  FBits = 0;
  FBitCount = 0;
  FDiscarding = true;
  // The growth made for the dropped packet does not carry over to later packets.
  FCapacity = FCapacityAtStart;
}

}  // namespace zelnor
