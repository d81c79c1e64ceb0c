#include "client/transport/DClientSocks.h"

#include "platform/HostAddress.h"

namespace zelnor {

uint32_t ResolveHost(const std::string& host) {
  uint32_t parsed = ParseIPv4Text(host);
  if (parsed != NoIPv4Address) return parsed;
  uint32_t found = LookUpIPv4Address(host);
  return found == 0 ? NoHostAddress : found;
}

TDClientSock::TDClientSock() : FConnection(*this, MaxClientUnhandedReceiveBytes, MaxClientQueuedSendBytes) {}

TDClientSock::~TDClientSock() {
  Close();
  FConnection.Join();
}

int32_t TDClientSock::Connect(const std::string& host, int32_t port, uint32_t timeoutMs) {
  TSocket socket;
  int32_t result = socket.Connect(ResolveHost(host), static_cast<uint16_t>(port & 0xFFFF), timeoutMs);
  if (result != ErrorSuccess) return result;
  // Requests are small and each waits for its reply; without this a request
  // queued right behind another one waits for the server's delayed ACK.
  socket.SetNoDelay();
  // Connected before the threads run, so that an end they see at once is
  // not overwritten.
  FConnected.store(true, std::memory_order_release);
  if (!FConnection.Open(std::move(socket))) {
    FConnected.store(false, std::memory_order_release);
    return ErrorNoNetOrBadPath;
  }
  if (OnConnect) Fire(OnConnect);
  return ErrorSuccess;
}

void TDClientSock::Close() {
  FConnected.store(false, std::memory_order_release);
  FConnection.Shutdown();
}

void TDClientSock::Received() {
  if (OnRead) Fire(OnRead);
}

void TDClientSock::Ending() {
  FConnected.store(false, std::memory_order_release);
}

void TDClientSock::Ended() {
  if (OnDisconnect) Fire(OnDisconnect);
}

void TDClientSock::PassedBound() {
  // The calls on this connection fail from now on, as after Close.
  FConnected.store(false, std::memory_order_release);
}

void TDClientSock::Fire(const TDClientEvent& event) {
  try {
    event(*this);
  } catch (...) {
    // A handler's failure must not end the connection.
  }
}

}  // namespace zelnor
