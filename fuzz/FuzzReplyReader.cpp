// Bytes from a server, as the client library's receive side takes them: a
// server on 127.0.0.1 in this process sends the input in pieces and closes,
// while data calls on a handle cut replies from it, skip oversized ones,
// answer an unexpected reply with "RETRY" and wait for more. Whatever comes,
// a call ends with a result code, never writes past the lengths it was given,
// and the handle closes cleanly.
//
// Input: byte 0 picks the piece size, byte 1 the calls' order; the rest is
// what the server sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string_view>
#include <thread>

#include "KavZelnor.h"
#include "client/api/HandleCalls.h"
#include "platform/Socket.h"

using namespace zelnor;

namespace {

constexpr int32_t CallTimeoutMs = 5;
constexpr int MaxCalls = 6;
constexpr int32_t TimeCapacity = 16;
constexpr int32_t DataCapacity = 256;
// Guard bytes behind each buffer, which no call may touch.
constexpr size_t GuardBytes = 16;
constexpr unsigned char Guard = 0xA5;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

TSocket& Listener() {
  static TSocket listener;
  static const bool listening = listener.Listen(0, MaxListenBacklog) == ErrorSuccess;
  Require(listening);
  return listener;
}

// Sends the bytes, then ends the stream with a shut-down rather than a close,
// which would reset the connection over the requests left unread and could
// take sent bytes with it.
void ServeBytes(TSocket& connection, std::string_view bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece)
    if (connection.SendAll(bytes.data() + at, std::min(piece, bytes.size() - at)) == 0) break;
  connection.Shutdown();
}

struct TBuffers {
  unsigned char Time[TimeCapacity + GuardBytes];
  unsigned char Data[DataCapacity + GuardBytes];
  int32_t TimeLen = TimeCapacity;
  int32_t DataLen = DataCapacity;

  TBuffers() {
    std::fill(std::begin(Time), std::end(Time), Guard);
    std::fill(std::begin(Data), std::end(Data), Guard);
  }
  void CheckGuards() const {
    for (size_t i = 0; i < GuardBytes; ++i) Require(Time[TimeCapacity + i] == Guard && Data[DataCapacity + i] == Guard);
    Require(TimeLen >= 0 && TimeLen <= TimeCapacity && DataLen >= 0 && DataLen <= DataCapacity);
  }
};

int32_t OneCall(OVX_HANDLE handle, int kind) {
  TBuffers buffers;
  int32_t code;
  switch (kind % 3) {
    case 0:
      code = OVX_GetAllPackets(handle, &buffers.TimeLen, buffers.Time, &buffers.DataLen, buffers.Data);
      break;
    case 1:
      code = OVX_GetLatestPacketAndDiscard(handle, &buffers.TimeLen, buffers.Time, &buffers.DataLen, buffers.Data);
      break;
    default:
      code = OVX_GetData(handle, &buffers.DataLen, buffers.Data);
      break;
  }
  buffers.CheckGuards();
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = size_t{data[0]} * 7 + 1;
  const int order = data[1];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  TConnectResult connected = ConnectHandle("127.0.0.1", Listener().LocalPort(), true);
  Require(connected.Handle != nullptr);
  OVX_HANDLE handle = connected.Handle;
  Require(OVX_SetTimeout(handle, CallTimeoutMs) == OVX_ERROR_SUCCESS);
  TSocket connection;
  Require(Listener().Accept(connection));
  std::thread server(ServeBytes, std::ref(connection), bytes, piece);
  for (int call = 0; call < MaxCalls; ++call)
    if (OneCall(handle, order + call) == OVX_ERROR_NOT_CONNECTED) break;
  server.join();
  Require(OVX_Close(handle) == OVX_ERROR_SUCCESS);
  return 0;
}
