#include "platform/Socket.h"
#include "platform/SocketLibrary.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// A port on 127.0.0.1 where nothing listens: one the system handed out and
// took back.
uint16_t UnusedPort() {
  TSocket probe;
  EXPECT_EQ(probe.Listen(0, 1), ErrorSuccess);
  return probe.LocalPort();
}

class SocketWin32 : public ::testing::Test {
protected:
  TSocketLibrary FLibrary{2, 0};
};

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

std::string ReceiveExactly(TSocket& socket, size_t length) {
  std::string received;
  char buffer[65536];
  while (received.size() < length) {
    int64_t count = socket.Recv(buffer, sizeof buffer);
    if (count <= 0) break;
    received.append(buffer, static_cast<size_t>(count));
  }
  return received;
}

TEST(SocketLibraryWin32, SocketsWorkOnlyWhileTheLibraryIsStarted) {
  TSocket before;
  EXPECT_EQ(before.Connect(LoopbackAddress(), 1), ErrorNoNetwork);
  {
    TSocketLibrary outer(2, 0);
    ASSERT_TRUE(outer.Started());
    {
      TSocketLibrary inner(2, 0);
      EXPECT_TRUE(inner.Started());
    }
    TSocket during;
    EXPECT_EQ(during.Listen(0, 1), ErrorSuccess) << "stopping a nested start must leave the outer one";
  }
  TSocket after;
  EXPECT_EQ(after.Connect(LoopbackAddress(), 1), ErrorNoNetwork);
}

TEST_F(SocketWin32, CarriesBytesBothWays) {
  TConnectedPair pair;
  std::string request(300000, 'q');
  std::string reply = "reply";
  std::thread sender([&] { EXPECT_EQ(pair.Client.SendAll(request.data(), request.size()), request.size()); });
  EXPECT_EQ(ReceiveExactly(pair.Server, request.size()), request);
  sender.join();
  EXPECT_EQ(pair.Server.Send(reply.data(), reply.size()), static_cast<int64_t>(reply.size()));
  EXPECT_EQ(ReceiveExactly(pair.Client, reply.size()), reply);
}

TEST_F(SocketWin32, PeerCloseReadsAsZero) {
  TConnectedPair pair;
  pair.Client.Close();
  char byte;
  EXPECT_EQ(pair.Server.Recv(&byte, 1), 0);
}

TEST_F(SocketWin32, ConnectingWhereNothingListensFailsWith1203AndKeepsNothingOpen) {
  TSocket socket;
  EXPECT_EQ(socket.Connect(LoopbackAddress(), UnusedPort()), ErrorNoNetOrBadPath);
  EXPECT_FALSE(socket.IsOpen());
}

TEST_F(SocketWin32, BindingAPortInUseFailsWith1201) {
  TSocket first;
  ASSERT_EQ(first.Listen(0, 5), ErrorSuccess);
  TSocket second;
  EXPECT_EQ(second.Listen(first.LocalPort(), 5), ErrorConnectionUnavail);
  EXPECT_FALSE(second.IsOpen());
}

TEST_F(SocketWin32, NoDelayReachesTheSystemSocket) {
  TConnectedPair pair;
  EXPECT_TRUE(pair.Client.SetNoDelay());
  EXPECT_FALSE(TSocket().SetNoDelay());
}

// Winsock does not wake a call that waits on a silent peer when the handle
// is shut down; these would hang if the cancel were missing.
TEST_F(SocketWin32, ShutdownWakesAReceiveWaitingOnASilentPeer) {
  TConnectedPair pair;
  std::atomic<int64_t> result{1};
  std::thread receiver([&] {
    char byte;
    result = pair.Client.Recv(&byte, 1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pair.Client.Shutdown();
  receiver.join();
  EXPECT_LE(result.load(), 0);
  EXPECT_TRUE(pair.Client.IsOpen());
}

TEST_F(SocketWin32, CloseWakesAnAcceptAndAReceiveThenClosesOnce) {
  TConnectedPair pair;
  std::atomic<bool> accepted{true};
  std::atomic<int64_t> received{1};
  std::thread acceptor([&] {
    TSocket connection;
    accepted = pair.Listener.Accept(connection);
  });
  std::thread receiver([&] {
    char byte;
    received = pair.Client.Recv(&byte, 1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pair.Listener.Close();
  pair.Client.Close();
  acceptor.join();
  receiver.join();
  EXPECT_FALSE(accepted.load());
  EXPECT_LE(received.load(), 0);
  EXPECT_FALSE(pair.Listener.IsOpen());
  EXPECT_FALSE(pair.Client.IsOpen());
  EXPECT_EQ(pair.Client.Send("x", 1), -1);
}

}  // namespace
