#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessResources.h"

namespace {

constexpr uint32_t Generous = 10000;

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

TEST(Socket, CarriesBytesBothWays) {
  TConnectedPair pair;
  std::string request(100000, 'q');
  std::string reply = "reply";
  std::thread sender([&] { EXPECT_EQ(pair.Client.SendAll(request.data(), request.size()), request.size()); });
  EXPECT_EQ(ReceiveExactly(pair.Server, request.size()), request);
  sender.join();
  EXPECT_EQ(pair.Server.Send(reply.data(), reply.size()), static_cast<int64_t>(reply.size()));
  EXPECT_EQ(ReceiveExactly(pair.Client, reply.size()), reply);
}

TEST(Socket, PeerCloseReadsAsZero) {
  TConnectedPair pair;
  pair.Client.Close();
  char byte;
  EXPECT_EQ(pair.Server.Recv(&byte, 1), 0);
}

TEST(Socket, NoDelayNeedsAnOpenHandle) {
  TConnectedPair pair;
  EXPECT_TRUE(pair.Server.SetNoDelay());
  EXPECT_FALSE(TSocket().SetNoDelay());
}

TEST(Socket, BindingAPortInUseFailsWith1201) {
  TSocket first;
  ASSERT_EQ(first.Listen(0, 5), ErrorSuccess);
  TSocket second;
  EXPECT_EQ(second.Listen(first.LocalPort(), 5), ErrorConnectionUnavail);
  EXPECT_FALSE(second.IsOpen());
}

// A server that closed its connections first leaves them in TIME_WAIT on its
// own port; a restarted server must still be able to listen there at once.
TEST(Socket, PortWithLingeringConnectionsCanBeBoundAgain) {
  uint16_t port;
  {
    TConnectedPair pair;
    port = pair.Listener.LocalPort();
    pair.Server.Close();
    char byte;
    EXPECT_EQ(pair.Client.Recv(&byte, 1), 0);
  }
  TSocket restarted;
  EXPECT_EQ(restarted.Listen(port, 5), ErrorSuccess);
}

TEST(Socket, ConnectingWhereNothingListensFailsWith1203) {
  uint16_t port;
  {
    TSocket probe;
    ASSERT_EQ(probe.Listen(0, 5), ErrorSuccess);
    port = probe.LocalPort();
  }
  TSocket client;
  EXPECT_EQ(client.Connect(LoopbackAddress(), port), ErrorNoNetOrBadPath);
  EXPECT_FALSE(client.IsOpen());
}

TEST(Socket, ClosedHandleRefusesEveryCall) {
  TConnectedPair pair;
  pair.Server.Close();
  pair.Server.Close();
  pair.Server.Shutdown();
  char byte = 'x';
  EXPECT_EQ(pair.Server.Recv(&byte, 1), -1);
  EXPECT_EQ(pair.Server.Send(&byte, 1), -1);
  EXPECT_EQ(pair.Server.SendAll(&byte, 1), 0u);
  EXPECT_EQ(pair.Server.LocalPort(), 0);
  EXPECT_EQ(pair.Server.Listen(0, 5), ErrorNoNetOrBadPath);
  TSocket accepted;
  pair.Listener.Close();
  EXPECT_FALSE(pair.Listener.Accept(accepted));
}

// Closing from another thread must unblock the waiting call first and close
// the descriptor only after that call has left it.
TEST(Socket, CloseUnblocksAThreadWaitingInAcceptOrRecv) {
  TConnectedPair pair;
  std::atomic<int> ended{0};
  std::thread acceptor([&] {
    TSocket accepted;
    EXPECT_FALSE(pair.Listener.Accept(accepted));
    ++ended;
  });
  std::thread receiver([&] {
    char byte;
    EXPECT_LE(pair.Server.Recv(&byte, 1), 0);
    ++ended;
  });
  ASSERT_FALSE(WaitUntil([&] { return ended.load() > 0; }, 50));
  pair.Listener.Close();
  pair.Server.Close();
  EXPECT_TRUE(WaitUntil([&] { return ended.load() == 2; }, Generous));
  acceptor.join();
  receiver.join();
}

TEST(Socket, ShutdownUnblocksRecvAndLeavesTheHandleOpen) {
  TConnectedPair pair;
  std::thread receiver([&] {
    char byte;
    EXPECT_EQ(pair.Server.Recv(&byte, 1), 0);
  });
  pair.Server.Shutdown();
  receiver.join();
  EXPECT_TRUE(pair.Server.IsOpen());
}

TEST(Socket, MovingHandsTheDescriptorOver) {
  TConnectedPair pair;
  TSocket moved = std::move(pair.Server);
  EXPECT_FALSE(pair.Server.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  std::string text = "moved";
  EXPECT_EQ(pair.Client.SendAll(text.data(), text.size()), text.size());
  EXPECT_EQ(ReceiveExactly(moved, text.size()), text);
}

TEST(Socket, EveryDescriptorIsGivenBack) {
  int before = CountOpenDescriptors();
  {
    TConnectedPair pair;
    TSocket failed;
    EXPECT_NE(failed.Listen(pair.Listener.LocalPort(), 5), ErrorSuccess);
    EXPECT_EQ(CountOpenDescriptors(), before + 3);
  }
  EXPECT_EQ(CountOpenDescriptors(), before);
}

}  // namespace
