/*
 * A scripted TDioDevice whose state is all guarded by FLock. Every device call is appended to
 * FCalls with FChanged notified, so that WaitForCalls wakes. Statuses come from NextStatusLocked:
 * queued ones first, then the default. StreamFrame also waits on FChanged, up to IdleFrameWaitMs,
 * for a reply from QueueFrame. Tests script the device from one thread while the code under test
 * calls it from others.
 */
#include "support/ScriptedDevice.h"

#include <algorithm>
#include <chrono>

namespace zelnor {

namespace {
constexpr uint16_t GapSample = 0x0100;
constexpr uint16_t OneSample = 0x0001;
constexpr uint16_t ZeroSample = 0x0000;
}  // namespace

void TScriptedDevice::AddDevice(uint32_t tag, uint32_t index) {
  std::lock_guard<std::mutex> guard(FLock);
  // Adding the same tag again replaces its index.
  FDevices[tag] = index;
}

void TScriptedDevice::SetDefaultStatus(TOp op, uint32_t status) {
  std::lock_guard<std::mutex> guard(FLock);
  FDefaultStatus[op] = status;
}

void TScriptedDevice::QueueStatus(TOp op, uint32_t status) {
  std::lock_guard<std::mutex> guard(FLock);
  FQueuedStatus[op].push_back(status);
}

void TScriptedDevice::QueueFrame(TFrameReply reply) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FFrames.push_back(std::move(reply));
  }
  // Notified after unlocking; this wakes a StreamFrame that is waiting for a reply.
  FChanged.notify_all();
}

void TScriptedDevice::QueueInput(std::string_view pattern, uint32_t status) {
  TFrameReply reply;
  reply.Status = status;
  reply.Samples = SamplesFromPattern(pattern);
  QueueFrame(std::move(reply));
}

void TScriptedDevice::SetClearFIFOAction(std::function<void()> action) {
  std::lock_guard<std::mutex> guard(FLock);
  FClearFIFOAction = std::move(action);
}

std::vector<TScriptedDevice::TCall> TScriptedDevice::Calls() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCalls;
}

std::vector<TScriptedDevice::TCall> TScriptedDevice::Calls(TOp op) const {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<TCall> matching;
  // Matching calls keep their call order.
  std::copy_if(FCalls.begin(), FCalls.end(), std::back_inserter(matching),
               [op](const TCall& call) { return call.Op == op; });
  return matching;
}

size_t TScriptedDevice::CallCount(TOp op) const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<size_t>(
      std::count_if(FCalls.begin(), FCalls.end(), [op](const TCall& call) { return call.Op == op; }));
}

bool TScriptedDevice::WaitForCalls(TOp op, size_t count, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> guard(FLock);
  // Every notification shares FChanged, so the predicate recounts after each wake.
  return FChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    return static_cast<size_t>(std::count_if(FCalls.begin(), FCalls.end(),
                                             [op](const TCall& call) { return call.Op == op; })) >= count;
  });
}

bool TScriptedDevice::FramesPlayed() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFrames.empty();
}

std::vector<uint16_t> TScriptedDevice::SamplesFromPattern(std::string_view pattern) {
  std::vector<uint16_t> samples;
  // Other characters are skipped, so "G 10 1" gives four samples: a gap, 1, 0 and 1.
  for (char c : pattern) {
    if (c == 'G')
      samples.push_back(GapSample);
    else if (c == '1')
      samples.push_back(OneSample);
    else if (c == '0')
      samples.push_back(ZeroSample);
  }
  return samples;
}

uint32_t TScriptedDevice::GetDeviceByEEPROMData(uint32_t startAddress, std::span<const uint8_t> data) {
  // The call is recorded before the lookup, so a failed lookup still shows up in Calls().
  TCall call{.Op = TOp::GetDevice, .Bytes = {data.begin(), data.end()}, .Number = startAddress};
  std::lock_guard<std::mutex> guard(FLock);
  FCalls.push_back(std::move(call));
  FChanged.notify_all();
  // Only address 0 with exactly 4 bytes can match.
  if (startAddress != 0 || data.size() != 4) return NoDevice;
  uint32_t tag = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                 static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  auto found = FDevices.find(tag);
  return found == FDevices.end() ? NoDevice : found->second;
}

uint32_t TScriptedDevice::ConfigureEx(uint32_t deviceIndex, uint8_t outputMask,
                                      const std::array<uint8_t, 4>& outputData, uint8_t tristateMask) {
  return Record({.Op = TOp::Configure,
                 .DeviceIndex = deviceIndex,
                 .Bytes = {outputMask, outputData[0], outputData[1], outputData[2], outputData[3], tristateMask}});
}

uint32_t TScriptedDevice::StreamSetClocks(uint32_t deviceIndex, double& readClockHz, double& writeClockHz) {
  return Record(
      {.Op = TOp::SetClocks, .DeviceIndex = deviceIndex, .ReadClockHz = readClockHz, .WriteClockHz = writeClockHz});
}

uint32_t TScriptedDevice::StreamOpen(uint32_t deviceIndex, bool isRead) {
  return Record({.Op = TOp::Open, .DeviceIndex = deviceIndex, .Flag = isRead});
}

uint32_t TScriptedDevice::StreamFrame(uint32_t deviceIndex, uint32_t framePoints, uint16_t* samples,
                                      int32_t& bytesTransferred) {
  TCall call{.Op = TOp::Frame, .DeviceIndex = deviceIndex, .Number = framePoints};
  // All framePoints samples are copied before any reply overwrites the buffer, so the record holds
  // what the caller offered.
  call.Samples.assign(samples, samples + framePoints);
  std::unique_lock<std::mutex> guard(FLock);
  FCalls.push_back(std::move(call));
  FChanged.notify_all();
  // With no reply, the buffer is left untouched and the status comes from the Frame queue or
  // default.
  if (!FChanged.wait_for(guard, std::chrono::milliseconds(IdleFrameWaitMs), [this] { return !FFrames.empty(); })) {
    bytesTransferred = 0;
    return NextStatusLocked(TOp::Frame);
  }
  TFrameReply reply = std::move(FFrames.front());
  FFrames.pop_front();
  // A reply longer than framePoints is cut and the rest discarded. A shorter one leaves the
  // buffer's tail as it was.
  size_t copied = std::min<size_t>(reply.Samples.size(), framePoints);
  std::copy_n(reply.Samples.begin(), copied, samples);
  // With framePoints 8, a 3-sample reply reports 6 bytes, and an empty reply reports 16.
  if (reply.BytesTransferred)
    bytesTransferred = *reply.BytesTransferred;
  else
    bytesTransferred = static_cast<int32_t>(reply.Samples.empty() ? 2 * framePoints : 2 * copied);
  return reply.Status;
}

uint32_t TScriptedDevice::StreamClose(uint32_t deviceIndex) {
  return Record({.Op = TOp::Close, .DeviceIndex = deviceIndex});
}

uint32_t TScriptedDevice::Write1(uint32_t deviceIndex, uint32_t line, bool high) {
  return Record({.Op = TOp::Write1, .DeviceIndex = deviceIndex, .Number = line, .Flag = high});
}

uint32_t TScriptedDevice::ClearFIFO(uint32_t deviceIndex, uint32_t method) {
  // The call is recorded and its status chosen before the action runs, so the action already sees
  // the call.
  uint32_t status = Record({.Op = TOp::ClearFIFO, .DeviceIndex = deviceIndex, .Number = method});
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // The action is copied under the lock but run outside it, so it may call methods that take
    // FLock.
    action = FClearFIFOAction;
  }
  if (action) action();
  return status;
}

uint32_t TScriptedDevice::Record(TCall call) {
  TOp op = call.Op;
  std::lock_guard<std::mutex> guard(FLock);
  FCalls.push_back(std::move(call));
  FChanged.notify_all();
  return NextStatusLocked(op);
}

uint32_t TScriptedDevice::NextStatusLocked(TOp op) {
  // operator[] creates an empty queue for an op that has none.
  auto& queued = FQueuedStatus[op];
  if (!queued.empty()) {
    uint32_t status = queued.front();
    queued.pop_front();
    return status;
  }
  auto found = FDefaultStatus.find(op);
  // An op without a default returns 0.
  return found == FDefaultStatus.end() ? 0 : found->second;
}

}  // namespace zelnor
