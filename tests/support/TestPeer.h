#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Socket.h"

namespace zelnor {

// A raw TCP peer on 127.0.0.1 for transport tests: connects at once and,
// when reading, collects everything the other side sends on a thread of its
// own, so that the test's main thread stays free to run its loop.
class TTestPeer {
public:
  enum class TReading { Read, DoNotRead };

  explicit TTestPeer(uint16_t port, TReading reading = TReading::Read);
  ~TTestPeer();
  TTestPeer(const TTestPeer&) = delete;
  TTestPeer& operator=(const TTestPeer&) = delete;

  bool Connected() const { return FConnected; }
  // Sends every byte; false when the connection failed first.
  bool Send(const std::string& bytes);
  // Everything received so far.
  std::string Received();
  size_t ReceivedSize();
  // Up to length bytes of what was received, from at on: a part, so that a
  // test polling a large reply does not copy all of it each time.
  std::string ReceivedPart(size_t at, size_t length);
  // True once the other side closed the connection (reading peers only).
  bool PeerClosed() const { return FPeerClosed.load(); }
  // Closes the connection (and stops reading).
  void Close();

private:
  void ReadLoop();

  TSocket FSocket;
  bool FConnected = false;
  std::mutex FLock;
  std::string FReceived;
  std::atomic<bool> FPeerClosed{false};
  std::thread FReader;
};

}  // namespace zelnor
