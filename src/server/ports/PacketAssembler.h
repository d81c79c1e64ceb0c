#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelnor {

// Where an input port's sample stream stands, as published to the status view.
enum class TPacketState : int32_t {
  NotYet = 0,           // no gap sample seen yet
  ReceivingPacket = 1,  // inside a packet
  BetweenPackets = 2,   // in a gap
};

// Storage a new packet gets at first; it doubles whenever a packet outgrows it,
// and the grown size is kept for later packets.
inline constexpr uint32_t InitialPacketCapacity = 512;

// Longest packet kept. A gap line that never comes would otherwise grow one
// packet until memory runs out; a longer packet is dropped whole and capture
// resumes at the next gap.
inline constexpr uint32_t MaxPacketBytes = 16u * 1024 * 1024;

// Receives the packets an assembler cuts from the sample stream, and owns their
// storage: the assembler writes each packet's bytes straight into storage the
// sink hands it, so a completed packet can be queued as it is, without a copy.
// At most one packet is under way at a time; one still under way when the
// assembler goes is the sink's to dispose of.
class TPacketSink {
public:
  virtual ~TPacketSink() = default;

  // A block of samples is about to be handled. All its samples reached the
  // host together, so packets that end in one block may share a time stamp.
  virtual void BeginBlock() {}
  // The block is handled; no packet of it is under way any more but the
  // one it ends inside.
  virtual void EndBlock() {}
  // A packet begins: storage for it of exactly `capacity` bytes.
  virtual uint8_t* StartPacket(uint32_t capacity) = 0;
  // The packet under way needs `capacity` bytes: storage of that size whose
  // first `len` bytes are the ones stored so far.
  virtual uint8_t* GrowPacket(uint32_t capacity, uint32_t len) = 0;
  // The packet under way is complete with `len` bytes; its terminating gap
  // sample is being handled now.
  virtual void FinishPacket(uint32_t len) = 0;
  // The packet under way outgrew the maximum and is given up.
  virtual void DropPacket() = 0;
  // The packet under way is given up because the samples after it do not
  // continue it; it was never a whole packet, so it is no loss either.
  virtual void AbandonPacket() {}
};

// How the samples are scanned. Every kernel gives the same packets bit for bit;
// the wider ones test 64 samples at once.
enum class TCaptureKernel {
  Reference,  // one sample at a time
  Sse2,       // bit planes of 64 samples with 128-bit masks (x86-64)
  Avx2,       // the same with 256-bit masks, where the CPU has them
  Avx512,     // the same with 512-bit mask tests (AVX-512 BW), where the CPU has them
};

bool CaptureKernelAvailable(TCaptureKernel kernel);
// The widest kernel this CPU runs.
TCaptureKernel FastestCaptureKernel();
const char* CaptureKernelName(TCaptureKernel kernel);

// Cuts a stream of 16-bit samples into packets: bit 8 of a sample is the gap
// line, bit 0 the data line, and each run of samples with the gap line clear is
// one packet, one data bit per sample, the first bit in bit 0 of the first byte.
// The state carries over from one block to the next, so packets may span blocks.
class TPacketAssembler {
public:
  // The kernel must be available on this CPU. maxPacketBytes is at least 1.
  explicit TPacketAssembler(TPacketSink& sink, TCaptureKernel kernel = FastestCaptureKernel(),
                            uint32_t maxPacketBytes = MaxPacketBytes);
  TPacketAssembler(const TPacketAssembler&) = delete;
  TPacketAssembler& operator=(const TPacketAssembler&) = delete;

  // Handles one block of samples in order, handing each packet that ends in it
  // to the sink.
  void Consume(std::span<const uint16_t> samples);

  // Gives up the packet under way and waits for the next gap, as at the
  // start: the samples that follow do not continue the ones before (the
  // device FIFO was emptied), and joining the two would make a packet that
  // never was.
  void Restart();

  TPacketState State() const { return FState; }
  // Storage the next packet will start with.
  uint32_t Capacity() const { return FCapacity; }

private:
  void ConsumeReference(const uint16_t* samples, size_t count);
#if defined(__x86_64__)
  void ConsumeSse2(const uint16_t* samples, size_t count);
  void ConsumeAvx2(const uint16_t* samples, size_t count);
  void ConsumeAvx512(const uint16_t* samples, size_t count);
#endif

  // The state the bit-plane kernels change on every word. They work on a
  // local copy, kept in registers across the calls to the sink, and write it
  // back at the end of a block or before a step that works on the members.
  struct TScan {
    TPacketState State;
    bool Discarding;
    uint8_t* Data;
    uint32_t Len;
    uint32_t Capacity;
    uint64_t Bits;
    unsigned BitCount;
  };
  TScan LoadScan() const { return {FState, FDiscarding, FData, FLen, FCapacity, FBits, FBitCount}; }
  void KeepScan(const TScan& scan);

  // The bit-plane kernels' step: `count` samples (1 to 64) whose gap and data
  // lines are the low bits of `gaps` and `data`, first sample lowest.
  inline void HandleBitPlanes(TScan& scan, uint64_t gaps, uint64_t data, unsigned count);
  inline void AppendBits(TScan& scan, uint64_t bits, unsigned count);
  inline void StoreWord(TScan& scan, uint64_t word);
  inline void BeginPacket(TScan& scan);
  inline void EndPacket(TScan& scan);

  void BeginPacket();
  void EndPacket();
  void StoreByte();
  void StorePendingBits();
  // Makes room for `len` bytes; false when the packet would exceed the maximum
  // and has been dropped.
  bool Reserve(uint32_t len);
  void Drop();

  TPacketSink& FSink;
  const TCaptureKernel FKernel;
  const uint32_t FMaxBytes;

  TPacketState FState = TPacketState::NotYet;
  uint32_t FCapacity;
  // Capacity when the packet under way began; a dropped packet's growth is undone.
  uint32_t FCapacityAtStart;
  // The rest of a packet that exceeded the maximum is being skipped.
  bool FDiscarding = false;
  uint8_t* FData = nullptr;  // storage of the packet under way, from the sink
  uint32_t FLen = 0;         // bytes stored
  // Collected bits not yet stored, the earliest lowest; fewer than 8 with the
  // reference kernel, fewer than 64 with the others.
  uint64_t FBits = 0;
  unsigned FBitCount = 0;
};

}  // namespace zelnor
