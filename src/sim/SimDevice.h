#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sim/PacketPattern.h"
#include "sim/SampleClock.h"
#include "sim/SampleRing.h"
#include "sim/SimConfig.h"

namespace zelnor {

// One simulated device. As an input (stream opened for reading) it samples
// its line at the read clock into a bounded FIFO: its own packet pattern, or
// what a looped output sends, the line idling in the gap state. As an output
// it takes samples at the write clock through a small FIFO. Samples are
// produced when a caller looks, from the time passed, so an idle device
// costs nothing. All operations are thread-safe.
class TSimDevice {
public:
  explicit TSimDevice(const TSimDeviceConfig& config);
  TSimDevice(const TSimDevice&) = delete;
  TSimDevice& operator=(const TSimDevice&) = delete;

  uint32_t Tag() const { return FConfig.Tag; }
  // Whether the device is attached now, and at which of its two indexes:
  // its own, or the other one it takes each time it comes back from being
  // unplugged. A device that is away answers at the index it was at with
  // the status of an unplugged device.
  bool Attached();
  bool AtOtherIndex();
  bool EepromHolds(uint32_t startAddress, std::span<const uint8_t> data) const;
  // Wires this device's output line to target's input; set up before use.
  void FeedTo(TSimDevice& target);
  // Makes transfers in progress return at once; the device is being retired.
  void Retire();

  uint32_t Configure(const uint8_t* outputMask, const uint8_t* data, const uint8_t* tristateMask);
  uint32_t SetClocks(double* readClockHz, double* writeClockHz);
  uint32_t Open(bool isRead);
  uint32_t Frame(uint32_t framePoints, uint16_t* samples, int32_t* bytesTransferred);
  uint32_t Close();
  uint32_t Write1(uint32_t line, bool high);
  uint32_t ClearFIFO(uint32_t method);

private:
  enum class TDirection { Closed, Read, Write };
  using TTime = TSampleClock::TTime;
  using TLock = std::unique_lock<std::mutex>;

  // Lets a device whose time away is over come back, fresh; false while it
  // is away.
  bool AttachedLocked(TTime now);
  // The unplug= setting's next drop-out: the stream and every later call
  // fail until the device is back.
  void UnplugLocked(TTime now);
  // True, with the injected status, when this call of op is set to fail.
  bool InjectedFailure(TSimOp op, uint32_t& status);
  // Whether the setting has the device refuse this clock.
  bool Refused(double hz) const { return FConfig.RefusedClockHz && hz == static_cast<double>(*FConfig.RefusedClockHz); }
  uint32_t Read(TLock& lock, uint32_t framePoints, uint16_t* samples, uint32_t& moved);
  uint32_t Write(TLock& lock, uint32_t framePoints, const uint16_t* samples, uint32_t& moved);
  // Brings the input FIFO up to now at the read clock.
  void SampleLineLocked(TTime now);
  // Brings the input FIFO up to now and moves up to count of its oldest
  // samples to out; returns how many.
  uint32_t SampleLineInto(TTime now, uint16_t* out, uint32_t count);
  // Produces due samples of the line into the input FIFO.
  void PushDueLocked(uint64_t due);
  // Fills out with up to count next samples of the input line; fewer when
  // the line waits for the rest of a transfer.
  uint32_t ProduceLocked(uint16_t* out, uint32_t count);
  void SkipLocked(uint64_t count);
  // Lets the output FIFO send what the write clock has sent by now.
  void SendLocked(TTime now);
  // The output's transfer has moved everything it was asked to.
  void EndTransferLocked();
  // Called by the looped output: samples enter the line, and the line
  // returns to idle once the transfer they belong to has ended.
  void ReceiveOnLine(const uint16_t* samples, uint32_t count, bool startsTransfer);
  void EndLineTransfer();
  bool StreamGone(TDirection direction) const { return FRetired || FDirection != direction; }

  const TSimDeviceConfig FConfig;
  TSimDevice* FLoopTarget = nullptr;
  bool FFedByLoop = false;

  std::mutex FLock;
  std::condition_variable FWake;
  bool FRetired = false;
  TDirection FDirection = TDirection::Closed;
  std::array<uint32_t, SimOpCount> FCalls{};
  bool FAway = false;
  TTime FBackAt{};
  bool FAtOtherIndex = false;
  bool FReturnsElsewhere = false;  // unplugged, not plugged in late
  uint32_t FTransfersSinceBack = 0;
  uint32_t FLines = 0;

  TSampleClock FReadClock;
  TSampleRing FInputFifo;
  // The packet pattern or a recording played back.
  std::unique_ptr<TSampleSource> FSource;
  TSampleRing FLine;                 // what a looped output sent, not yet sampled
  bool FLineBusy = false;            // the looped output is within a transfer
  std::vector<uint16_t> FScratch;    // one chunk of produced samples

  TSampleClock FWriteClock;
  uint32_t FOutputQueued = 0;        // samples in the output FIFO
  bool FMidTransfer = false;         // a transfer has moved some but not all
};

}  // namespace zelnor
