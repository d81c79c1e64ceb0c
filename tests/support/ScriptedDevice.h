#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "server/ports/DioDevice.h"

namespace zelnor {

// A device library that plays a script, for port server tests. Frame
// transfers play scripted replies in order; the other operations return a
// scripted status (one-shot statuses first, then the operation's default,
// 0 unless set). Every call is recorded with its arguments. Thread-safe: the
// main thread and a stream thread may call at once.
class TScriptedDevice final : public TDioDevice {
public:
  enum class TOp { GetDevice, Configure, SetClocks, Open, Frame, Close, Write1, ClearFIFO };

  // One recorded call; only the fields of its operation are set.
  struct TCall {
    TOp Op = TOp::GetDevice;
    uint32_t DeviceIndex = 0;
    std::vector<uint8_t> Bytes{};       // GetDevice: EEPROM bytes; Configure: mask, 4 data bytes, tristate
    uint32_t Number = 0;               // GetDevice: start address; Frame: frame points; Write1: line; ClearFIFO: method
    bool Flag = false;                 // Open: is-read; Write1: level
    double ReadClockHz = 0.0;          // SetClocks
    double WriteClockHz = 0.0;         // SetClocks
    std::vector<uint16_t> Samples{};    // Frame: the samples offered to the device (all frame points)
  };

  // What one frame transfer does.
  struct TFrameReply {
    uint32_t Status = 0;
    // Copied into the caller's buffer, at most frame points of them.
    std::vector<uint16_t> Samples;
    // The byte count reported; when unset, two per sample copied, or on a
    // call that supplies no samples (an output transfer) all that was asked.
    std::optional<int32_t> BytesTransferred;
  };

  // How long a frame transfer with nothing scripted waits for a reply to be
  // scripted before it reports 0 bytes with the Frame status (one-shot or
  // default), so that a stream loop does not spin.
  static constexpr uint32_t IdleFrameWaitMs = 10;

  // GetDeviceByEEPROMData(0, the tag's 4 bytes little-endian) finds index.
  void AddDevice(uint32_t tag, uint32_t index);
  void SetDefaultStatus(TOp op, uint32_t status);
  // Played by the next call of op, before its default.
  void QueueStatus(TOp op, uint32_t status);
  void QueueFrame(TFrameReply reply);
  // Input samples in one reply, from a pattern: 'G' a gap sample, '0' and
  // '1' data samples; other characters are ignored.
  void QueueInput(std::string_view pattern, uint32_t status = 0);
  // Run by every ClearFIFO on the caller's thread once the call is recorded,
  // before it returns; a test watches what happens while a clear is under way.
  void SetClearFIFOAction(std::function<void()> action);

  std::vector<TCall> Calls() const;
  std::vector<TCall> Calls(TOp op) const;
  size_t CallCount(TOp op) const;
  // Waits until op has been called at least count times; false at the deadline.
  bool WaitForCalls(TOp op, size_t count, uint32_t timeoutMs) const;
  // True once every queued frame reply has been played.
  bool FramesPlayed() const;

  static std::vector<uint16_t> SamplesFromPattern(std::string_view pattern);

  uint32_t GetDeviceByEEPROMData(uint32_t startAddress, std::span<const uint8_t> data) override;
  uint32_t ConfigureEx(uint32_t deviceIndex, uint8_t outputMask, const std::array<uint8_t, 4>& outputData,
                       uint8_t tristateMask) override;
  uint32_t StreamSetClocks(uint32_t deviceIndex, double& readClockHz, double& writeClockHz) override;
  uint32_t StreamOpen(uint32_t deviceIndex, bool isRead) override;
  uint32_t StreamFrame(uint32_t deviceIndex, uint32_t framePoints, uint16_t* samples,
                       int32_t& bytesTransferred) override;
  uint32_t StreamClose(uint32_t deviceIndex) override;
  uint32_t Write1(uint32_t deviceIndex, uint32_t line, bool high) override;
  uint32_t ClearFIFO(uint32_t deviceIndex, uint32_t method) override;

private:
  uint32_t Record(TCall call);
  uint32_t NextStatusLocked(TOp op);

  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::map<uint32_t, uint32_t> FDevices;
  std::map<TOp, uint32_t> FDefaultStatus;
  std::map<TOp, std::deque<uint32_t>> FQueuedStatus;
  std::deque<TFrameReply> FFrames;
  std::function<void()> FClearFIFOAction;
  std::vector<TCall> FCalls;
};

}  // namespace zelnor
