#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chunks/DIFFChunks.h"
#include "platform/Socket.h"

namespace zelnor {

// The serialised chunk with this tag, headers and payload.
std::string ChunkBytes(std::string_view tag, const THeaderEntries& headers = {}, std::string_view payload = {});

// One request as the fake server received it.
struct TFakeRequest {
  std::string Tag;
  THeaderEntries Headers;
  std::string Payload;
  size_t Connection;  // connections are numbered from 0 in accept order
};

class TFakePortServer;

// One accepted connection, as a responder sees it.
class TFakeConnection {
public:
  // Sends every byte; false once the connection failed.
  bool Send(const std::string& bytes);
  // Closes the connection from the server's side.
  void Close();
  size_t Number() const { return FNumber; }

private:
  friend class TFakePortServer;
  TFakeConnection(TSocket socket, size_t number) : FSocket(std::move(socket)), FNumber(number) {}

  TSocket FSocket;
  const size_t FNumber;
  std::thread FReader;
};

// A scripted port server on 127.0.0.1 for client tests, over real TCP. It
// accepts any number of connections, cuts each one's stream into chunks and
// hands every request to the responder on that connection's own thread; the
// responder may send, sleep or close. Every request is recorded.
class TFakePortServer {
public:
  using TResponder = std::function<void(const TFakeRequest& request, TFakeConnection& connection)>;

  // Listens on port (0: a free one); with no responder nothing is answered.
  explicit TFakePortServer(uint16_t port = 0, TResponder responder = {});
  ~TFakePortServer();
  TFakePortServer(const TFakePortServer&) = delete;
  TFakePortServer& operator=(const TFakePortServer&) = delete;

  bool Listening() const { return FPort != 0; }
  uint16_t Port() const { return FPort; }
  std::vector<TFakeRequest> Requests() const;
  std::vector<std::string> RequestTags() const;
  // Waits until at least count requests have come; false at the deadline.
  bool WaitForRequests(size_t count, uint32_t timeoutMs) const;
  // Waits until count connections have been accepted and, of those, ended
  // ones number at least ended.
  bool WaitForConnections(size_t count, size_t ended, uint32_t timeoutMs) const;
  // Sends bytes on connection number (accepted in that order), waiting for
  // that connection to be accepted first.
  bool SendOn(size_t number, const std::string& bytes, uint32_t timeoutMs = 20000);
  // Closes every connection from the server's side.
  void CloseConnections();

private:
  void AcceptLoop();
  void ReadLoop(TFakeConnection& connection);

  TResponder FResponder;
  TSocket FListener;
  uint16_t FPort = 0;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::list<std::unique_ptr<TFakeConnection>> FConnections;  // guarded by FLock
  std::vector<TFakeRequest> FRequests;                       // guarded by FLock
  size_t FEnded = 0;                                         // guarded by FLock
  std::thread FAcceptor;
};

}  // namespace zelnor
