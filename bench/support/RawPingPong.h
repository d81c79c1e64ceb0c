#pragma once

// The raw TCP ping-pong that round trips are compared with: blocking
// sockets, one request and one reply of fixed sizes, nothing else.

#include <cstdint>
#include <string>

#include "platform/Socket.h"

namespace zelnor {

// Reads exactly size bytes into buffer; false when the connection ended
// first.
inline bool ReceiveExactly(TSocket& socket, std::string& buffer, size_t size) {
  buffer.resize(size);
  size_t done = 0;
  while (done < size) {
    int64_t count = socket.Recv(buffer.data() + done, size - done);
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

// Accepts one client and answers each request of requestSize bytes with
// reply, on this thread, until the client goes.
inline void ServeRawPingPong(TSocket& listener, size_t requestSize, const std::string& reply) {
  TSocket connection;
  if (!listener.Accept(connection)) return;
  connection.SetNoDelay();
  std::string request;
  while (ReceiveExactly(connection, request, requestSize))
    if (connection.SendAll(reply.data(), reply.size()) != reply.size()) return;
}

}  // namespace zelnor
