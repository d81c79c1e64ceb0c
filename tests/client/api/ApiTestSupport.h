#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "KavZelnor.h"
#include "client/api/HandleCalls.h"
#include "support/FakePortServer.h"

namespace zelnor {

// Waits in tests: long enough for a loaded machine under a sanitizer.
constexpr uint32_t Generous = 20000;
// A handle time-out for calls that are meant to time out.
constexpr int32_t ShortTimeoutMs = 100;

// A handle connected to a fake server on its free port; closed at the end of
// the test unless the test closes it.
class TTestHandle {
public:
  TTestHandle(const TFakePortServer& server, bool readPort) {
    TConnectResult connected = ConnectHandle("127.0.0.1", server.Port(), readPort);
    EXPECT_EQ(connected.LastError, 0u);
    FHandle = connected.Handle;
  }
  ~TTestHandle() {
    if (FHandle != nullptr) OVX_Close(FHandle);
  }
  TTestHandle(const TTestHandle&) = delete;
  TTestHandle& operator=(const TTestHandle&) = delete;

  OVX_HANDLE Get() const { return FHandle; }
  // The test closes it itself.
  OVX_HANDLE Release() {
    OVX_HANDLE handle = FHandle;
    FHandle = nullptr;
    return handle;
  }

private:
  OVX_HANDLE FHandle = nullptr;
};

// Bytes from a list of byte values.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// A responder that answers every request of one tag with fixed bytes.
inline TFakePortServer::TResponder Answer(std::string requestTag, std::string reply) {
  return [requestTag, reply](const TFakeRequest& request, TFakeConnection& connection) {
    if (request.Tag == requestTag) connection.Send(reply);
  };
}

}  // namespace zelnor
