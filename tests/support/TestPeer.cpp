/*
 * Runs a loopback TCP client whose reader thread appends each received block to FReceived under
 * FLock, and the accessors copy out under the same lock. Close closes the socket before it joins
 * the reader, which ends once Recv returns zero or less and then sets FPeerClosed.
 */
#include "support/TestPeer.h"

namespace zelnor {

TTestPeer::TTestPeer(uint16_t port, TReading reading) {
  FConnected = FSocket.Connect(LoopbackAddress(), port) == ErrorSuccess;
  // The reader starts only after a successful connect, so a peer that failed to connect never
  // reads.
  if (FConnected && reading == TReading::Read) FReader = std::thread([this] { ReadLoop(); });
}

TTestPeer::~TTestPeer() {
  Close();
}

bool TTestPeer::Send(const std::string& bytes) {
  return FSocket.SendAll(bytes.data(), bytes.size()) == bytes.size();
}

std::string TTestPeer::Received() {
  std::lock_guard guard(FLock);
  return FReceived;
}

size_t TTestPeer::ReceivedSize() {
  std::lock_guard guard(FLock);
  return FReceived.size();
}

std::string TTestPeer::ReceivedPart(size_t at, size_t length) {
  std::lock_guard guard(FLock);
  // A start at or past the end gives an empty string, and substr clips length to what is there.
  return at < FReceived.size() ? FReceived.substr(at, length) : std::string();
}

void TTestPeer::Close() {
  FSocket.Close();
  if (FReader.joinable()) FReader.join();
}

void TTestPeer::ReadLoop() {
  char block[65536];
  for (;;) {
    int64_t count = FSocket.Recv(block, sizeof block);
    if (count <= 0) break;
    std::lock_guard guard(FLock);
    FReceived.append(block, static_cast<size_t>(count));
  }
  FPeerClosed = true;
}

}  // namespace zelnor
