/*
 * Simulates one device's stream against two TSampleClocks. Reads take samples due on the read
 * clock from an input FIFO, filled by the device's sample source or by a looped output's line.
 * Writes queue samples that drain at the write clock. Stream calls take FLock and first run
 * AttachedLocked, which completes a timed replug and resets the stream. Frame waits on FWake until
 * the samples move, the timeout passes or the stream goes. A looping output calls into its target
 * while holding its own lock.
 */
#include "sim/SimDevice.h"

#include <KavUSB.h>

#include <algorithm>
#include <cmath>

#include "sim/ReplayGenerator.h"
#include "sim/SimLimits.h"
#include "sim/SimStatus.h"

namespace zelnor {

namespace {
constexpr uint32_t ScratchSamples = 4096;
constexpr uint32_t DigitalLines = 32;
constexpr uint32_t TagBytes = 4;

bool ValidClock(double hz) { return std::isfinite(hz) && hz >= 0.0; }

std::unique_ptr<TSampleSource> MakeSource(const TSimDeviceConfig& config, const TSampleClock& readClock) {
  if (config.Replay && config.Replay->Recording)
    return std::make_unique<TReplayGenerator>(config.Replay->Recording, config.GapSamples, config.Replay->ClockPace,
                                              readClock);
  return std::make_unique<TPacketGenerator>(config.PacketBits, config.GapSamples);
}
}  // namespace

TSimDevice::TSimDevice(const TSimDeviceConfig& config)
    : FConfig(config),
      FInputFifo(DeviceFifoSamples),
      FSource(MakeSource(config, FReadClock)),
      FLine(LoopLineSamples),
      FScratch(ScratchSamples) {
  if (config.PlugAfterMs) {
    FAway = true;
    FBackAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(*config.PlugAfterMs);
  }
}

bool TSimDevice::Attached() {
  std::lock_guard<std::mutex> guard(FLock);
  return AttachedLocked(std::chrono::steady_clock::now());
}

bool TSimDevice::AtOtherIndex() {
  std::lock_guard<std::mutex> guard(FLock);
  AttachedLocked(std::chrono::steady_clock::now());
  return FAtOtherIndex;
}

bool TSimDevice::AttachedLocked(TTime now) {
  if (!FAway) return true;
  if (now < FBackAt) return false;
  // Plugged in anew: nothing of its earlier stream is left.
  FAway = false;
  // UnplugLocked sets FReturnsElsewhere, so each return from an unplug flips the index. A device
  // unplugged twice is back at its first index.
  if (FReturnsElsewhere) FAtOtherIndex = !FAtOtherIndex;
  FReturnsElsewhere = false;
  FTransfersSinceBack = 0;
  FDirection = TDirection::Closed;
  FMidTransfer = false;
  FLines = 0;
  // Both clocks restart at 0 Hz, so nothing is sampled or sent until SetClocks runs again.
  FReadClock.Set(0.0, now);
  FWriteClock.Set(0.0, now);
  FInputFifo.Clear();
  FLine.Clear();
  FLineBusy = false;
  FOutputQueued = 0;
  return true;
}

void TSimDevice::UnplugLocked(TTime now) {
  FAway = true;
  FBackAt = now + std::chrono::milliseconds(FConfig.Unplug->ForMs);
  FReturnsElsewhere = true;
  FDirection = TDirection::Closed;
  // A looped input must not wait for the rest of a transfer that never comes.
  EndTransferLocked();
  FWake.notify_all();
}

bool TSimDevice::EepromHolds(uint32_t startAddress, std::span<const uint8_t> data) const {
  // Refuses empty data and any range past EepromBytes. Comparing sizes by subtraction keeps
  // startAddress + size from overflowing.
  if (data.empty() || startAddress >= EepromBytes || data.size() > EepromBytes - startAddress) return false;
  for (size_t i = 0; i < data.size(); ++i) {
    size_t address = startAddress + i;
    // The tag fills addresses 0 to 3, least significant byte first, and every other byte reads 0:
    // tag 0x12345678 holds 78 56 34 12.
    uint8_t stored = address < TagBytes ? static_cast<uint8_t>(FConfig.Tag >> (8 * address)) : 0;
    if (data[i] != stored) return false;
  }
  return true;
}

void TSimDevice::FeedTo(TSimDevice& target) {
  FLoopTarget = &target;
  target.FFedByLoop = true;
}

void TSimDevice::Retire() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FRetired = true;
  }
  FWake.notify_all();
}

bool TSimDevice::InjectedFailure(TSimOp op, uint32_t& status) {
  size_t index = static_cast<size_t>(op);
  // The count stops at UINT32_MAX rather than wrapping, so a failure that began stays on. With
  // FromCall 3, the first two calls pass.
  uint32_t call = FCalls[index] < UINT32_MAX ? ++FCalls[index] : FCalls[index];
  const auto& failure = FConfig.Failures[index];
  if (!failure || call < failure->FromCall) return false;
  status = failure->Status;
  return true;
}

uint32_t TSimDevice::Configure(const uint8_t* outputMask, const uint8_t* data, const uint8_t* tristateMask) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!AttachedLocked(std::chrono::steady_clock::now())) return SimStatus::NotConnected;
  uint32_t status;
  if (InjectedFailure(TSimOp::Configure, status)) return status;
  if (outputMask == nullptr || data == nullptr || tristateMask == nullptr) return SimStatus::InvalidParameter;
  return SimStatus::Success;
}

uint32_t TSimDevice::SetClocks(double* readClockHz, double* writeClockHz) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (!AttachedLocked(std::chrono::steady_clock::now())) return SimStatus::NotConnected;
    uint32_t status;
    if (InjectedFailure(TSimOp::Clocks, status)) return status;
    if (readClockHz == nullptr || writeClockHz == nullptr || !ValidClock(*readClockHz) || !ValidClock(*writeClockHz))
      return SimStatus::InvalidParameter;
    // The requested rate is compared before capping at MaxClockHz, and a refusal leaves both
    // clocks as they were.
    if (Refused(*readClockHz) || Refused(*writeClockHz)) return SimStatus::InvalidParameter;
    *readClockHz = std::min(*readClockHz, MaxClockHz);
    *writeClockHz = std::min(*writeClockHz, MaxClockHz);
    // What the old clocks made up to now still counts.
    TTime now = std::chrono::steady_clock::now();
    SampleLineLocked(now);
    SendLocked(now);
    FReadClock.Set(*readClockHz, now);
    FWriteClock.Set(*writeClockHz, now);
  }
  // Waiting frames wake and recompute their wake time at the new rates.
  FWake.notify_all();
  return SimStatus::Success;
}

uint32_t TSimDevice::Open(bool isRead) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!AttachedLocked(std::chrono::steady_clock::now())) return SimStatus::NotConnected;
  uint32_t status;
  if (InjectedFailure(TSimOp::Open, status)) return status;
  if (FDirection != TDirection::Closed) return SimStatus::Busy;
  FDirection = isRead ? TDirection::Read : TDirection::Write;
  FMidTransfer = false;
  return SimStatus::Success;
}

uint32_t TSimDevice::Close() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (!AttachedLocked(std::chrono::steady_clock::now())) return SimStatus::NotConnected;
    uint32_t status;
    if (InjectedFailure(TSimOp::Close, status)) return status;
    if (FDirection == TDirection::Closed) return SimStatus::NotReady;
    FDirection = TDirection::Closed;
    EndTransferLocked();
  }
  FWake.notify_all();
  return SimStatus::Success;
}

uint32_t TSimDevice::Write1(uint32_t line, bool high) {
  if (line >= DigitalLines) return SimStatus::InvalidParameter;
  std::lock_guard<std::mutex> guard(FLock);
  if (!AttachedLocked(std::chrono::steady_clock::now())) return SimStatus::NotConnected;
  if (high)
    FLines |= 1u << line;
  else
    FLines &= ~(1u << line);
  return SimStatus::Success;
}

uint32_t TSimDevice::ClearFIFO(uint32_t method) {
  if (method != KAVUSB_CLEAR_STREAM_FIFO) return SimStatus::InvalidParameter;
  std::lock_guard<std::mutex> guard(FLock);
  TTime now = std::chrono::steady_clock::now();
  if (!AttachedLocked(now)) return SimStatus::NotConnected;
  // Input due up to now is produced before the FIFO is emptied, so it is discarded rather than
  // delivered later. Pending output is likewise settled first, then the rest is dropped.
  SampleLineLocked(now);
  FInputFifo.Clear();
  SendLocked(now);
  FOutputQueued = 0;
  return SimStatus::Success;
}

uint32_t TSimDevice::Frame(uint32_t framePoints, uint16_t* samples, int32_t* bytesTransferred) {
  if (bytesTransferred == nullptr) return SimStatus::InvalidParameter;
  *bytesTransferred = 0;
  TLock lock(FLock);
  TTime now = std::chrono::steady_clock::now();
  if (!AttachedLocked(now)) return SimStatus::NotConnected;
  // Only calls made while open are counted. With after:3, the fourth such frame call drops the
  // device, and the count restarts at 0 when the device comes back.
  if (FConfig.Unplug && FDirection != TDirection::Closed &&
      FTransfersSinceBack++ == FConfig.Unplug->AfterTransfers) {
    UnplugLocked(now);
    return SimStatus::NotConnected;
  }
  uint32_t status;
  if (InjectedFailure(TSimOp::Frame, status)) return status;
  if (framePoints > MaxFramePoints || (samples == nullptr && framePoints > 0)) return SimStatus::InvalidParameter;
  uint32_t moved = 0;
  if (FDirection == TDirection::Read)
    status = Read(lock, framePoints, samples, moved);
  else if (FDirection == TDirection::Write)
    status = Write(lock, framePoints, samples, moved);
  else
    return SimStatus::NotReady;
  *bytesTransferred = static_cast<int32_t>(2 * moved);
  return status;
}

uint32_t TSimDevice::Read(TLock& lock, uint32_t framePoints, uint16_t* samples, uint32_t& moved) {
  // Loops until the frame is full, FrameTimeoutMs passes or the stream goes away. Between passes
  // it sleeps until the missing samples should be due, unless a notify on FWake wakes it earlier.
  TTime deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FrameTimeoutMs);
  for (;;) {
    TTime now = std::chrono::steady_clock::now();
    moved += SampleLineInto(now, samples + moved, framePoints - moved);
    if (moved == framePoints || now >= deadline || StreamGone(TDirection::Read)) break;
    TTime wake = deadline;
    // At 0 Hz it sleeps to the deadline. At 1000 Hz with 250 samples missing, it wakes about 250
    // ms later.
    if (FReadClock.Hz() > 0.0) wake = std::min(wake, FReadClock.TimeFor(framePoints - moved, now));
    FWake.wait_until(lock, wake);
  }
  return moved == framePoints ? SimStatus::Success : SimStatus::ShortTransfer;
}

uint32_t TSimDevice::Write(TLock& lock, uint32_t framePoints, const uint16_t* samples, uint32_t& moved) {
  TTime deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FrameTimeoutMs);
  for (;;) {
    TTime now = std::chrono::steady_clock::now();
    SendLocked(now);
    // At 0 Hz nothing moves, however much room there is; the caller waits
    // out the transfer time rather than spinning.
    if (FWriteClock.Hz() > 0.0) {
      // FOutputQueued counts samples the write clock has not yet sent. Each pass takes only the
      // free part of OutputFifoSamples.
      uint32_t taken = std::min(OutputFifoSamples - FOutputQueued, framePoints - moved);
      if (taken > 0) {
        // Only the first chunk of a transfer is flagged as a start, so the target puts its gap
        // before that chunk alone.
        if (FLoopTarget != nullptr) FLoopTarget->ReceiveOnLine(samples + moved, taken, !FMidTransfer);
        FMidTransfer = true;
        FOutputQueued += taken;
        moved += taken;
      }
    }
    if (moved == framePoints || now >= deadline || StreamGone(TDirection::Write)) break;
    TTime wake = deadline;
    if (FWriteClock.Hz() > 0.0)
      wake = std::min(wake, FWriteClock.TimeFor(std::min(framePoints - moved, OutputFifoSamples), now));
    FWake.wait_until(lock, wake);
  }
  if (moved < framePoints) return SimStatus::ShortTransfer;
  // Only a complete write ends the transfer and tells a looped input that the line is idle. A
  // short write stays mid-transfer for the next Frame.
  EndTransferLocked();
  return SimStatus::Success;
}

void TSimDevice::SampleLineLocked(TTime now) {
  uint64_t due = FReadClock.Advance(now);
  // Samples that would only push each other out of the FIFO are skipped.
  if (due > FInputFifo.Capacity()) {
    // If the capacity were 1000 and 1500 samples were due, the source would skip 500 and push
    // 1000, displacing everything the FIFO held.
    SkipLocked(due - FInputFifo.Capacity());
    due = FInputFifo.Capacity();
  }
  PushDueLocked(due);
}

uint32_t TSimDevice::SampleLineInto(TTime now, uint16_t* out, uint32_t count) {
  // A looped line may produce fewer samples than are due, and then pushes
  // out fewer old ones: that path stays the plain one.
  if (FFedByLoop) {
    SampleLineLocked(now);
    return FInputFifo.Pop(out, count);
  }
  uint64_t due = FReadClock.Advance(now);
  // The FIFO keeps the newest of what it held and what is due, as if all
  // were pushed; samples that would only push each other out are skipped.
  const uint32_t capacity = FInputFifo.Capacity();
  if (due >= capacity) {
    SkipLocked(due - capacity);
    due = capacity;
    // At least a FIFO's worth is due, so every old sample would be pushed out: the FIFO is
    // emptied, and only the newest capacity due samples remain.
    FInputFifo.Clear();
  } else if (FInputFifo.Size() + due > capacity) {
    // Otherwise only the overflow goes. With capacity 10, 7 held and 5 due, the 2 oldest are
    // dropped.
    FInputFifo.Drop(static_cast<uint32_t>(FInputFifo.Size() + due - capacity));
  }
  uint32_t moved = FInputFifo.Pop(out, count);
  // Once the FIFO is empty the due samples the reader takes are produced
  // straight into its buffer, in the same order, saving two copies.
  if (FInputFifo.Size() == 0 && moved < count && due > 0) {
    // Suppose 300 are due and out has room for 200: those 200 are filled straight into out, and
    // the other 100 are pushed into the FIFO.
    const uint32_t direct = static_cast<uint32_t>(std::min<uint64_t>(due, count - moved));
    FSource->Fill(out + moved, direct);
    moved += direct;
    due -= direct;
  }
  PushDueLocked(due);
  return moved;
}

void TSimDevice::PushDueLocked(uint64_t due) {
  while (due > 0) {
    // Due samples pass through FScratch in chunks of at most its size. A short chunk from a busy
    // looped line ends the loop, since the line has nothing more until its output sends it.
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(due, FScratch.size()));
    uint32_t produced = ProduceLocked(FScratch.data(), chunk);
    FInputFifo.Push(FScratch.data(), produced);
    if (produced < chunk) break;
    due -= chunk;
  }
}

uint32_t TSimDevice::ProduceLocked(uint16_t* out, uint32_t count) {
  if (!FFedByLoop) {
    FSource->Fill(out, count);
    return count;
  }
  uint32_t sent = FLine.Pop(out, count);
  // Within a transfer the line waits for the rest of it: the input takes
  // the output's samples one for one, whatever the two clocks are.
  if (FLineBusy) return sent;
  // Between transfers, the rest of the due span reads as gap samples, so an input reading an idle
  // loop still gets data.
  std::fill(out + sent, out + count, GapSample);
  return count;
}

void TSimDevice::SkipLocked(uint64_t count) {
  if (FFedByLoop)
    FLine.Drop(static_cast<uint32_t>(std::min<uint64_t>(count, FLine.Size())));
  else
    FSource->Skip(count);
}

void TSimDevice::SendLocked(TTime now) {
  // Samples the write clock has sent leave the queue. When more periods passed than samples were
  // queued, the queue stops at zero.
  uint64_t sent = FWriteClock.Advance(now);
  FOutputQueued -= static_cast<uint32_t>(std::min<uint64_t>(sent, FOutputQueued));
}

void TSimDevice::ReceiveOnLine(const uint16_t* samples, uint32_t count, bool startsTransfer) {
  std::lock_guard<std::mutex> guard(FLock);
  // What the input sampled before these samples arrived is idle line.
  SampleLineLocked(std::chrono::steady_clock::now());
  // The line idles in the gap state between transfers, so a transfer that
  // starts after one that finished is set off by gap samples.
  if (startsTransfer) FLine.PushRepeated(GapSample, FConfig.GapSamples);
  FLine.Push(samples, count);
  // Stays set until EndLineTransfer. Until then, ProduceLocked pads nothing and the input waits
  // for the output's samples.
  FLineBusy = true;
}

void TSimDevice::EndTransferLocked() {
  if (!FMidTransfer) return;
  FMidTransfer = false;
  if (FLoopTarget != nullptr) FLoopTarget->EndLineTransfer();
}

void TSimDevice::EndLineTransfer() {
  std::lock_guard<std::mutex> guard(FLock);
  // The line is sampled while still busy, so samples due up to now take only what was sent, and
  // only later ones are padded with gap.
  SampleLineLocked(std::chrono::steady_clock::now());
  FLineBusy = false;
}

}  // namespace zelnor
