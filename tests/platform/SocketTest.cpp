// The socket handle's behaviour, the same on every system: built into the
// Linux tests and into the Windows ones run under Wine.
#include "platform/Socket.h"
#include "platform/HostAddress.h"
#include "platform/SocketLibrary.h"
#include "SocketPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>
#include <ostream>
#include <string>
#include <thread>

using namespace zelnor;

namespace {

// Long enough for a thread to be inside its blocking call on any machine
// worth testing on; a thread still on its way there is woken just the same.
constexpr auto BlockingSpan = std::chrono::milliseconds(200);

class SocketTest : public testing::Test {
protected:
  TSocketLibrary FLibrary{2, 0};
};

// True when none of the threads has ended within the span.
bool NoneEndsWithin(const std::atomic<int>& ended, std::chrono::milliseconds span) {
  auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ended.load() > 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ended.load() == 0;
}

TEST_F(SocketTest, CarriesBytesBothWays) {
  TConnectedPair pair;
  std::string request(300000, 'q');
  std::string reply = "reply";
  std::thread sender([&] { EXPECT_EQ(pair.Client.SendAll(request.data(), request.size()), request.size()); });
  EXPECT_EQ(ReceiveExactly(pair.Server, request.size()), request);
  sender.join();
  EXPECT_EQ(pair.Server.Send(reply.data(), reply.size()), static_cast<int64_t>(reply.size()));
  EXPECT_EQ(ReceiveExactly(pair.Client, reply.size()), reply);
}

TEST_F(SocketTest, PeerCloseReadsAsZero) {
  TConnectedPair pair;
  pair.Client.Close();
  char byte;
  EXPECT_EQ(pair.Server.Recv(&byte, 1), 0);
}

TEST_F(SocketTest, NoDelayNeedsAnOpenHandle) {
  TConnectedPair pair;
  EXPECT_TRUE(pair.Server.SetNoDelay());
  EXPECT_FALSE(TSocket().SetNoDelay());
}

// The keepalive times are the system's to keep; what must hold here is
// that every system takes them and the peer is told by its address.
TEST_F(SocketTest, AcceptedConnectionTakesKeepaliveAndTellsItsPeer) {
  TConnectedPair pair;
  EXPECT_TRUE(pair.Server.SetKeepAlive({.IdleSeconds = 2, .IntervalSeconds = 1, .Count = 3}));
  EXPECT_EQ(pair.Server.PeerAddress(), LoopbackAddress());
  EXPECT_EQ(pair.Listener.PeerAddress(), NoPeerAddress) << "a listener has no peer";
  pair.Server.Close();
  EXPECT_FALSE(pair.Server.SetKeepAlive({.IdleSeconds = 2, .IntervalSeconds = 1, .Count = 3}));
  EXPECT_EQ(pair.Server.PeerAddress(), NoPeerAddress);
}

TEST_F(SocketTest, BindingAPortInUseFailsWith1201) {
  TSocket first;
  ASSERT_EQ(first.Listen(0, 5), ErrorSuccess);
  TSocket second;
  EXPECT_EQ(second.Listen(first.LocalPort(), 5), ErrorConnectionUnavail);
  EXPECT_FALSE(second.IsOpen());
}

// 127.0.0.2 is another address of this machine on the loopback interface,
// so a socket listening on 127.0.0.1 alone must refuse it.
struct TListenCase {
  const char* Name;
  uint32_t ListenAddress;
  bool SecondAddressConnects;
};

// The case's name in CTest's test names.
void PrintTo(const TListenCase& listen, std::ostream* out) {
  *out << listen.Name;
}

class SocketListenAddressTest : public SocketTest, public testing::WithParamInterface<TListenCase> {};

INSTANTIATE_TEST_SUITE_P(Addresses, SocketListenAddressTest,
                         testing::Values(TListenCase{"Loopback", LoopbackAddress(), false},
                                         TListenCase{"Any", AnyAddress(), true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(SocketListenAddressTest, TakesConnectionsOnlyOnItsAddress) {
  TSocket listener;
  ASSERT_EQ(listener.Listen(GetParam().ListenAddress, 0, 5), ErrorSuccess);
  TSocket first;
  EXPECT_EQ(first.Connect(LoopbackAddress(), listener.LocalPort()), ErrorSuccess);
  TSocket second;
  EXPECT_EQ(second.Connect(ParseIPv4Text("127.0.0.2"), listener.LocalPort()) == ErrorSuccess,
            GetParam().SecondAddressConnects);
}

// 192.0.2.1 is reserved for documentation and assigned to no interface.
TEST_F(SocketTest, ListeningOnAnAddressOfNoLocalInterfaceFailsWith1201) {
  TSocket listener;
  EXPECT_EQ(listener.Listen(ParseIPv4Text("192.0.2.1"), 0, 5), ErrorConnectionUnavail);
  EXPECT_FALSE(listener.IsOpen());
}

// A server that closed its connections first leaves them lingering on its
// own port; a restarted server must still be able to listen there at once.
TEST_F(SocketTest, PortWithLingeringConnectionsCanBeBoundAgain) {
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

TEST_F(SocketTest, ConnectingWhereNothingListensFailsWith1203AndKeepsNothingOpen) {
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

TEST_F(SocketTest, AConnectWithATimeOutConnectsIsRefusedOrGivesUpInTime) {
  constexpr uint32_t TimeoutMs = 300;
  TSocket listener;
  ASSERT_EQ(listener.Listen(LoopbackAddress(), 0, 0), ErrorSuccess);
  const uint16_t port = listener.LocalPort();

  TSocket client;
  ASSERT_EQ(client.Connect(LoopbackAddress(), port, TimeoutMs), ErrorSuccess);
  TSocket accepted;
  ASSERT_TRUE(listener.Accept(accepted));
  const std::string bytes = "blocking again after the connect";
  EXPECT_EQ(client.SendAll(bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(ReceiveExactly(accepted, bytes.size()), bytes);

#ifndef _WIN32
  // Connections nobody accepts fill the backlog; the system then drops every
  // further SYN, and a connect without a limit would wait for minutes.
  std::vector<std::unique_ptr<TSocket>> queued;
  for (int attempt = 0; attempt < 8; ++attempt) {
    queued.push_back(std::make_unique<TSocket>());
    queued.back()->Connect(LoopbackAddress(), port, TimeoutMs);
  }
  TSocket late;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(late.Connect(LoopbackAddress(), port, TimeoutMs), ErrorNoNetOrBadPath);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(late.IsOpen());
#endif

  listener.Close();
  TSocket refused;
  EXPECT_EQ(refused.Connect(LoopbackAddress(), port, TimeoutMs), ErrorNoNetOrBadPath);
}

TEST_F(SocketTest, ClosedHandleRefusesEveryCall) {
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

// A receive waiting on a silent peer wakes when the handle is shut down,
// and the handle stays open.
TEST_F(SocketTest, ShutdownWakesAReceiveWaitingOnASilentPeer) {
  TConnectedPair pair;
  std::atomic<int> ended{0};
  std::atomic<int64_t> received{1};
  std::thread receiver([&] {
    char byte;
    received = pair.Client.Recv(&byte, 1);
    ++ended;
  });
  EXPECT_TRUE(NoneEndsWithin(ended, BlockingSpan));
  pair.Client.Shutdown();
  receiver.join();
  EXPECT_LE(received.load(), 0);
  EXPECT_TRUE(pair.Client.IsOpen());
}

// Closing from another thread must wake the waiting calls first and close
// the descriptor only after they have left it.
TEST_F(SocketTest, CloseWakesAnAcceptAndAReceiveThenClosesOnce) {
  TConnectedPair pair;
  std::atomic<int> ended{0};
  std::atomic<bool> accepted{true};
  std::atomic<int64_t> received{1};
  std::thread acceptor([&] {
    TSocket connection;
    accepted = pair.Listener.Accept(connection);
    ++ended;
  });
  std::thread receiver([&] {
    char byte;
    received = pair.Client.Recv(&byte, 1);
    ++ended;
  });
  EXPECT_TRUE(NoneEndsWithin(ended, BlockingSpan));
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

TEST_F(SocketTest, MovingHandsTheDescriptorOver) {
  TConnectedPair pair;
  TSocket moved = std::move(pair.Server);
  EXPECT_FALSE(pair.Server.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  std::string text = "moved";
  EXPECT_EQ(pair.Client.SendAll(text.data(), text.size()), text.size());
  EXPECT_EQ(ReceiveExactly(moved, text.size()), text);
}

}  // namespace
