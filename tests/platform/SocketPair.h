#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Socket.h"

namespace zelnor {

// A listener on a port the system chose, with one accepted connection.
struct TConnectedPair {
  TSocket Listener;
  TSocket Client;
  TSocket Server;

  TConnectedPair() {
    EXPECT_EQ(Listener.Listen(0, 5), ErrorSuccess);
    EXPECT_EQ(Client.Connect(LoopbackAddress(), Listener.LocalPort()), ErrorSuccess);
    EXPECT_TRUE(Listener.Accept(Server));
  }
};

// Receives until length bytes are in or the connection ends.
inline std::string ReceiveExactly(TSocket& socket, size_t length) {
  std::string received;
  char buffer[65536];
  while (received.size() < length) {
    int64_t count = socket.Recv(buffer, sizeof buffer);
    if (count <= 0) break;
    received.append(buffer, static_cast<size_t>(count));
  }
  return received;
}

}  // namespace zelnor
