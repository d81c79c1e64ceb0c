// The bit-plane kernels: 64 samples at a time, the gap and data lines are
// gathered into two 64-bit masks; packet edges are then found by bit scans and
// the data bits between them appended by shifts, instead of a test per sample.
#include "server/ports/PacketAssembler.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <bit>

namespace zelnor {

namespace {

constexpr unsigned PlaneWidth = 64;
constexpr int GapBit = 8;
constexpr int DataBit = 0;
// Left shifts that bring the gap line and the data line of a 16-bit sample
// into its top bit.
constexpr int GapShift = 15 - GapBit;
constexpr int DataShift = 15 - DataBit;

struct TBitPlanes {
  uint64_t Gaps;
  uint64_t Data;
};

constexpr uint64_t LowBits(unsigned count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

// The loop is bound by memory latency more than by work: asking early for the
// two cache lines a later step reads keeps the loads ahead of it.
inline void Prefetch(const uint16_t* samples) {
  constexpr size_t ahead = 1024;
  _mm_prefetch(reinterpret_cast<const char*>(samples + ahead), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(samples + ahead + 32), _MM_HINT_T0);
}

// Fewer than 64 samples at the end of a block.
TBitPlanes ExtractPartial(const uint16_t* samples, unsigned count) {
  TBitPlanes planes{0, 0};
  for (unsigned i = 0; i < count; ++i) {
    planes.Gaps |= uint64_t{(samples[i] >> GapBit) & 1u} << i;
    planes.Data |= uint64_t{(samples[i] >> DataBit) & 1u} << i;
  }
  return planes;
}

// Shifting a 16-bit lane left moves the wanted line into its sign bit; the
// saturating pack then turns each lane into a byte whose top bit is that line,
// and movemask gathers the top bits in sample order.
template <int LineShift>
inline uint64_t LineMask16(__m128i low8, __m128i high8) {
  const __m128i packed = _mm_packs_epi16(_mm_slli_epi16(low8, LineShift), _mm_slli_epi16(high8, LineShift));
  return static_cast<uint32_t>(_mm_movemask_epi8(packed));
}

TBitPlanes ExtractSse2(const uint16_t* samples) {
  TBitPlanes planes{0, 0};
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i low8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 16 * k));
    const __m128i high8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 16 * k + 8));
    planes.Gaps |= LineMask16<GapShift>(low8, high8) << (16 * k);
    planes.Data |= LineMask16<DataShift>(low8, high8) << (16 * k);
  }
  return planes;
}

// The 256-bit pack works within 128-bit halves; the 64-bit lane shuffle puts
// the 32 bytes back in sample order.
template <int LineShift>
__attribute__((target("avx2"))) inline uint64_t LineMask32(__m256i low16, __m256i high16) {
  const __m256i packed = _mm256_packs_epi16(_mm256_slli_epi16(low16, LineShift), _mm256_slli_epi16(high16, LineShift));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(packed, 0xD8)));
}

__attribute__((target("avx2"))) inline TBitPlanes ExtractAvx2(const uint16_t* samples) {
  TBitPlanes planes{0, 0};
  for (unsigned k = 0; k < 2; ++k) {
    const __m256i low16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + 32 * k));
    const __m256i high16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + 32 * k + 16));
    planes.Gaps |= LineMask32<GapShift>(low16, high16) << (32 * k);
    planes.Data |= LineMask32<DataShift>(low16, high16) << (32 * k);
  }
  return planes;
}

// AVX-512 BW tests one line of 32 samples into a mask register directly.
__attribute__((target("avx512f,avx512bw"))) inline TBitPlanes ExtractAvx512(const uint16_t* samples) {
  const __m512i gapLine = _mm512_set1_epi16(1 << GapBit);
  const __m512i dataLine = _mm512_set1_epi16(1 << DataBit);
  const __m512i low32 = _mm512_loadu_si512(samples);
  const __m512i high32 = _mm512_loadu_si512(samples + 32);
  return {_mm512_test_epi16_mask(low32, gapLine) | uint64_t{_mm512_test_epi16_mask(high32, gapLine)} << 32,
          _mm512_test_epi16_mask(low32, dataLine) | uint64_t{_mm512_test_epi16_mask(high32, dataLine)} << 32};
}

}  // namespace

// A step that needs the members (growing or dropping the packet) gets the
// scan written back first and reloads it after.
inline void TPacketAssembler::StoreWord(TScan& scan, uint64_t word) {
  if (scan.Len + 8 > scan.Capacity) [[unlikely]] {
    KeepScan(scan);
    const bool kept = Reserve(scan.Len + 8);
    scan = LoadScan();
    if (!kept) return;
  }
  __builtin_memcpy(scan.Data + scan.Len, &word, 8);
  scan.Len += 8;
}

// `bits` has no bits set at or above `count` (1 to 64).
inline void TPacketAssembler::AppendBits(TScan& scan, uint64_t bits, unsigned count) {
  if (scan.Discarding) return;
  const unsigned total = scan.BitCount + count;
  const uint64_t carry = scan.BitCount == 0 ? 0 : bits >> (64 - scan.BitCount);
  scan.Bits |= bits << scan.BitCount;
  if (total < 64) {
    scan.BitCount = total;
    return;
  }
  StoreWord(scan, scan.Bits);
  if (scan.Discarding) return;
  scan.Bits = carry;
  scan.BitCount = total - 64;
}

inline void TPacketAssembler::BeginPacket(TScan& scan) {
  FCapacityAtStart = scan.Capacity;
  scan.Data = FSink.StartPacket(scan.Capacity);
  scan.Len = 0;
  scan.Bits = 0;
  scan.BitCount = 0;
}

// The pending bits are stored as one word where the storage has room for it
// (the bytes beyond the packet's end are not part of it); otherwise the
// general path may grow or drop the packet.
inline void TPacketAssembler::EndPacket(TScan& scan) {
  if (!scan.Discarding && scan.BitCount != 0) {
    if (scan.Len + 8 <= scan.Capacity) {
      __builtin_memcpy(scan.Data + scan.Len, &scan.Bits, 8);
      scan.Len += (scan.BitCount + 7) / 8;
      scan.Bits = 0;
      scan.BitCount = 0;
    } else {
      KeepScan(scan);
      StorePendingBits();
      scan = LoadScan();
    }
  }
  if (scan.Discarding) {
    scan.Discarding = false;
    return;
  }
  FSink.FinishPacket(scan.Len);
  scan.Data = nullptr;
  scan.Len = 0;
}

__attribute__((always_inline)) inline void TPacketAssembler::HandleBitPlanes(TScan& scan, uint64_t gaps,
                                                                             uint64_t data, unsigned count) {
  // Most words of a long packet lie wholly inside it: no edge to look for.
  if (scan.State == TPacketState::ReceivingPacket && gaps == 0 && count == PlaneWidth) {
    AppendBits(scan, data, PlaneWidth);
    return;
  }
  const uint64_t valid = LowBits(count);
  gaps &= valid;
  const uint64_t clear = ~gaps & valid;
  unsigned pos = 0;  // first sample not yet handled; always below count here
  for (;;) {
    const uint64_t ahead = ~uint64_t{0} << pos;
    switch (scan.State) {
      case TPacketState::NotYet: {
        const uint64_t nextGap = gaps & ahead;
        if (nextGap == 0) return;
        pos = static_cast<unsigned>(std::countr_zero(nextGap));
        scan.State = TPacketState::BetweenPackets;
        break;
      }
      case TPacketState::BetweenPackets: {
        const uint64_t nextClear = clear & ahead;
        if (nextClear == 0) return;
        pos = static_cast<unsigned>(std::countr_zero(nextClear));
        BeginPacket(scan);
        scan.State = TPacketState::ReceivingPacket;
        break;
      }
      case TPacketState::ReceivingPacket: {
        const uint64_t nextGap = gaps & ahead;
        const unsigned end = nextGap == 0 ? count : static_cast<unsigned>(std::countr_zero(nextGap));
        if (end > pos) AppendBits(scan, (data >> pos) & LowBits(end - pos), end - pos);
        if (nextGap == 0) return;
        EndPacket(scan);
        scan.State = TPacketState::BetweenPackets;
        pos = end;
        break;
      }
    }
  }
}

void TPacketAssembler::ConsumeSse2(const uint16_t* samples, size_t count) {
  TScan scan = LoadScan();
  size_t i = 0;
  for (; i + PlaneWidth <= count; i += PlaneWidth) {
    Prefetch(samples + i);
    const TBitPlanes planes = ExtractSse2(samples + i);
    HandleBitPlanes(scan, planes.Gaps, planes.Data, PlaneWidth);
  }
  if (i < count) {
    const auto rest = static_cast<unsigned>(count - i);
    const TBitPlanes planes = ExtractPartial(samples + i, rest);
    HandleBitPlanes(scan, planes.Gaps, planes.Data, rest);
  }
  KeepScan(scan);
}

__attribute__((target("avx2"))) void TPacketAssembler::ConsumeAvx2(const uint16_t* samples, size_t count) {
  TScan scan = LoadScan();
  size_t i = 0;
  for (; i + PlaneWidth <= count; i += PlaneWidth) {
    Prefetch(samples + i);
    const TBitPlanes planes = ExtractAvx2(samples + i);
    HandleBitPlanes(scan, planes.Gaps, planes.Data, PlaneWidth);
  }
  if (i < count) {
    const auto rest = static_cast<unsigned>(count - i);
    const TBitPlanes planes = ExtractPartial(samples + i, rest);
    HandleBitPlanes(scan, planes.Gaps, planes.Data, rest);
  }
  KeepScan(scan);
}

__attribute__((target("avx512f,avx512bw"))) void TPacketAssembler::ConsumeAvx512(const uint16_t* samples, size_t count) {
  TScan scan = LoadScan();
  size_t i = 0;
  for (; i + PlaneWidth <= count; i += PlaneWidth) {
    Prefetch(samples + i);
    const TBitPlanes planes = ExtractAvx512(samples + i);
    HandleBitPlanes(scan, planes.Gaps, planes.Data, PlaneWidth);
  }
  if (i < count) {
    const auto rest = static_cast<unsigned>(count - i);
    const TBitPlanes planes = ExtractPartial(samples + i, rest);
    HandleBitPlanes(scan, planes.Gaps, planes.Data, rest);
  }
  KeepScan(scan);
}

}  // namespace zelnor

#endif
