/*
 * Wraps one OVX connection handle for the packet test window and turns each action's outcome into
 * a log line. Connect opens a handle for reading or writing and records the state, and Disconnect
 * closes it. GetLatest, GetOldest and PutPacket return nothing without a handle; otherwise they
 * fetch into a fixed 256-byte buffer or send bytes parsed from bit text. FreqOn, FreqOff, Go and
 * GoClear return the library's raw result, which the caller formats with ResultLogLine.
 */
#include "tools/packettest/PacketActions.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "formats/PacketText.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zelnor {

namespace {

using formats::BitsToBytes;
using formats::BytesToBits;

// The largest packet one fetch takes.
constexpr int32_t PacketBufferBytes = 256;
// The time stamp arrives as the 8 bytes of a double, which TimeStampValue reads.
constexpr int32_t TimeStampBytes = 8;
// The clock Freq On asks for: 10 kHz in binary thousands.
constexpr int32_t FreqOnHz = 10 * 1024;
constexpr int64_t MillisecondsPerDay = 24 * 60 * 60 * 1000;

// Reading the result as uint32_t prints a negative code such as -1 as 4294967295 rather than with
// a sign.
std::string UnsignedText(int32_t value) {
  return std::to_string(static_cast<uint32_t>(value));
}

std::string GetFailureLine(int32_t result) {
  return "You can't get ye packet: " + UnsignedText(result);
}

// The calling thread's last-error value, where the library leaves it: the
// system's own on Windows, errno elsewhere.
uint32_t CallersLastError() {
#ifdef _WIN32
  return ::GetLastError();
#else
  return static_cast<uint32_t>(errno);
#endif
}

const char* const NoPacketLine = "No packet queued.";

double TimeStampValue(const std::array<uint8_t, TimeStampBytes>& bytes) {
  // Little-endian IEEE 754, as on every machine this builds for.
  double value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace

std::string ResultLogLine(int32_t result, std::string_view action) {
  std::string line(action);
  return result == 0 ? line + ": OK" : line + ": Error " + UnsignedText(result);
}

std::string LongTimeText(double dateTime) {
  // Only the time of day counts, also for a date before 1899-12-30, where
  // the fraction is the time after midnight all the same. A value that is
  // no number at all reads as midnight rather than failing the fetch.
  double dayFraction = std::isfinite(dateTime) ? std::fabs(dateTime - std::trunc(dateTime)) : 0.0;
  // For example, a fraction of 0.75 gives 64800000 ms, which shows as 18:00:00.
  auto milliseconds = static_cast<int64_t>(std::llround(dayFraction * MillisecondsPerDay));
  // A fraction just under 1 can round up to a whole day, 86400000 ms, which would read as
  // 24:00:00; clamping keeps it at 23:59:59.
  if (milliseconds >= MillisecondsPerDay) milliseconds = MillisecondsPerDay - 1;
  int64_t seconds = milliseconds / 1000;
  std::tm time{};
  time.tm_hour = static_cast<int>(seconds / 3600);
  time.tm_min = static_cast<int>(seconds / 60 % 60);
  time.tm_sec = static_cast<int>(seconds % 60);
  char text[64];
  // strftime returns 0 when the text does not fit, so the result is then an empty string.
  size_t length = std::strftime(text, sizeof text, "%X", &time);
  return std::string(text, length);
}

TPacketTool::~TPacketTool() {
  Disconnect();
}

std::string TPacketTool::Connect(const std::string& host, bool isRead) {
  OVX_HANDLE handle = OVX_Connect(host.c_str(), isRead ? -1 : 0, 0);
  // The error is read straight after the call, before Disconnect's OVX_Close can overwrite it.
  const uint32_t lastError = CallersLastError();
  if (!handle) return "Error " + std::to_string(lastError) + " connecting.";
  Disconnect();
  FConnHandle = handle;
  // Disconnect resets FState, so the new state has to be set after it.
  FState = isRead ? TState::Reading : TState::Writing;
  return "Connected.";
}

void TPacketTool::Disconnect() {
  // With no handle only the fields are reset, so a second call, or the destructor after a
  // disconnect, closes nothing.
  if (FConnHandle) OVX_Close(FConnHandle);
  FConnHandle = nullptr;
  FState = TState::NotConnected;
}

std::optional<std::string> TPacketTool::GetLatest() {
  if (!FConnHandle) return std::nullopt;
  std::array<uint8_t, PacketBufferBytes> data{};
  std::array<uint8_t, TimeStampBytes> timeStamp{};
  int32_t timeLen = TimeStampBytes;
  // Both lengths are in/out: they go in as buffer capacities and come back as the byte counts the
  // library wrote.
  int32_t dataLen = PacketBufferBytes;
  int32_t result = OVX_GetLatestPacketAndDiscard(FConnHandle, &timeLen, timeStamp.data(), &dataLen, data.data());
  if (result != 0) return GetFailureLine(result);
  // A result of 0 with no bytes means the queue was empty.
  if (dataLen == 0) return NoPacketLine;
  return "Got packet: " + std::to_string(dataLen) + "B @ " + LongTimeText(TimeStampValue(timeStamp)) + " = " +
         BytesToBits(std::span(data.data(), static_cast<size_t>(dataLen)));
}

std::optional<std::string> TPacketTool::GetOldest() {
  if (!FConnHandle) return std::nullopt;
  std::array<uint8_t, PacketBufferBytes> data{};
  int32_t len = PacketBufferBytes;
  int32_t result = OVX_GetData(FConnHandle, &len, data.data());
  if (result != 0) return GetFailureLine(result);
  if (len == 0) return NoPacketLine;
  return "Got packet: " + std::to_string(len) + "B = " + BytesToBits(std::span(data.data(), static_cast<size_t>(len)));
}

std::optional<std::string> TPacketTool::PutPacket(std::string_view packetText) {
  if (!FConnHandle) return std::nullopt;
  std::vector<uint8_t> bytes = BitsToBytes(packetText);
  auto len = static_cast<int32_t>(bytes.size());
  int32_t result = OVX_PutData(FConnHandle, &len, bytes.data());
  if (result != 0) return "You can't put ye packet: " + UnsignedText(result);
  // len reports the count the library wrote back, not necessarily the parsed size.
  return "Put packet: " + std::to_string(len) + "B";
}

int32_t TPacketTool::FreqOn() {
  // FConnHandle may be null here; the call is made anyway.
  return OVX_SetFreq(FConnHandle, FreqOnHz);
}

int32_t TPacketTool::FreqOff() {
  return OVX_SetFreq(FConnHandle, 0);
}

int32_t TPacketTool::Go() {
  return OVX_Go(FConnHandle);
}

int32_t TPacketTool::GoClear() {
  return OVX_GoClear(FConnHandle);
}

}  // namespace zelnor
