#include "client/transport/DClientSocks.h"

#include <utility>

#include "platform/HostAddress.h"

uint32_t ResolveHost(const std::string& host) {
  uint32_t parsed = ParseIPv4Text(host);
  if (parsed != NoIPv4Address) return parsed;
  uint32_t found = LookUpIPv4Address(host);
  return found == 0 ? NoHostAddress : found;
}

void TDClientReadThread::Execute() {
  FOwner.ReceiveLoop();
  FOwner.EndSequence();
}

void TDClientWriteThread::Execute() {
  FOwner.FSender.RunSendThread();
}

TDClientSock::~TDClientSock() {
  Close();
  if (FReadThread) FReadThread->WaitFor();
  if (FWriteThread) FWriteThread->WaitFor();
}

int32_t TDClientSock::Connect(const std::string& host, int32_t port, uint32_t timeoutMs) {
  uint32_t address = ResolveHost(host);
  int32_t result = FSocket.Connect(address, static_cast<uint16_t>(port & 0xFFFF), timeoutMs);
  if (result != ErrorSuccess) return result;
  // Requests are small and each waits for its reply; without this a request
  // queued right behind another one waits for the server's delayed ACK.
  FSocket.SetNoDelay();
  FConnected.store(true, std::memory_order_release);
  if (!StartThreads()) return ErrorNoNetOrBadPath;
  if (OnConnect) Fire(OnConnect);
  return ErrorSuccess;
}

bool TDClientSock::StartThreads() {
  FReadThread = TDClientThread::Create<TDClientReadThread>(*this);
  if (!FReadThread) {
    FConnected.store(false, std::memory_order_release);
    FSocket.Close();
    return false;
  }
  FWriteThread = TDClientThread::Create<TDClientWriteThread>(*this);
  FThreadsCreated.Release(1);
  if (FWriteThread) return true;
  Close();
  FReadThread->WaitFor();
  return false;
}

void TDClientSock::Send(std::string message) {
  if (!FSender.Send(std::move(message))) Close();
}

std::string TDClientSock::TakeReceived() {
  std::lock_guard guard(FRecvLock);
  return std::exchange(FRecvBuffer, {});
}

void TDClientSock::Close() {
  FConnected.store(false, std::memory_order_release);
  FSocket.Shutdown();
}

void TDClientSock::ReceiveLoop() {
  std::string block(ClientReceiveBlockSize, '\0');
  for (;;) {
    int64_t received = FSocket.Recv(block.data(), block.size());
    if (received <= 0) return;
    if (!AppendReceived(block.data(), static_cast<size_t>(received))) return;
    if (OnRead) Fire(OnRead);
  }
}

bool TDClientSock::AppendReceived(const char* bytes, size_t length) {
  std::lock_guard guard(FRecvLock);
  if (length > MaxClientUnhandedReceiveBytes - FRecvBuffer.size()) return false;
  FRecvBuffer.append(bytes, length);
  return true;
}

void TDClientSock::EndSequence() {
  FConnected.store(false, std::memory_order_release);
  FSender.Stop();
  FSocket.Shutdown();
  FThreadsCreated.Wait(InfiniteWait);
  if (FWriteThread) FWriteThread->WaitFor();
  FSocket.Close();
  if (OnDisconnect) Fire(OnDisconnect);
}

void TDClientSock::Fire(const TDClientEvent& event) {
  try {
    event(*this);
  } catch (...) {
    // A handler's failure must not end the connection.
  }
}
