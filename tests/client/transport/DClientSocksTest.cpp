#include "client/transport/DClientSocks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 20000;

// The server side of one connection, accepted on a free port of 127.0.0.1.
class TAcceptedPeer {
public:
  TAcceptedPeer() {
    EXPECT_EQ(FListener.Listen(0, 4), ErrorSuccess);
    Port = FListener.LocalPort();
  }

  void Accept() { ASSERT_TRUE(FListener.Accept(Socket)); }

  // Blocks until count bytes have come or the connection ended.
  std::string Read(size_t count) {
    std::string bytes(count, '\0');
    size_t done = 0;
    while (done < count) {
      int64_t received = Socket.Recv(bytes.data() + done, count - done);
      if (received <= 0) break;
      done += static_cast<size_t>(received);
    }
    bytes.resize(done);
    return bytes;
  }

  bool Write(const std::string& bytes) { return Socket.SendAll(bytes.data(), bytes.size()) == bytes.size(); }

  uint16_t Port = 0;
  TSocket Socket;

private:
  TSocket FListener;
};

struct TCounters {
  std::atomic<int> Reads{0};
  std::atomic<int> Disconnects{0};
  std::atomic<bool> DisconnectOnReceiveThread{false};
};

void Observe(TDClientSock& client, TCounters& counters) {
  client.OnRead = [&counters](TDClientSock&) { ++counters.Reads; };
  client.OnDisconnect = [&counters](TDClientSock&) { ++counters.Disconnects; };
}

TEST(ResolveHost, TakesClassicAddressTextOrLooksUpTheName) {
  struct TCase {
    const char* Host;
    uint32_t Expected;
  };
  const TCase cases[] = {
      {"127.0.0.1", htonl(INADDR_LOOPBACK)},
      {"127.1", htonl(INADDR_LOOPBACK)},  // the classic short form
      {"localhost", htonl(INADDR_LOOPBACK)},
      {"no-such-host.invalid", NoHostAddress},
      {"", NoHostAddress},
  };
  for (const TCase& item : cases) EXPECT_EQ(ResolveHost(item.Host), item.Expected) << item.Host;
}

// A sanitizer runtime starts a helper thread of its own with the first thread
// of the process; have it started before counting.
void StartSanitizerHelpers() {
  std::thread([] {}).join();
}

TEST(DClientSock, FailedConnectReportsTheCauseAndStartsNothing) {
  StartSanitizerHelpers();
  uint16_t unusedPort;
  {
    TSocket probe;
    ASSERT_EQ(probe.Listen(0, 1), ErrorSuccess);
    unusedPort = probe.LocalPort();
  }
  int threadsBefore = CountThreads();
  int descriptorsBefore = CountOpenDescriptors();
  for (const char* host : {"127.0.0.1", "no-such-host.invalid"}) {
    TDClientSock client;
    EXPECT_EQ(client.Connect(host, unusedPort), ErrorNoNetOrBadPath) << host;
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(CountThreads(), threadsBefore);
  }
  EXPECT_EQ(CountOpenDescriptors(), descriptorsBefore);
}

TEST(DClientSock, UsesOnlyTheLowSixteenBitsOfThePort) {
  TAcceptedPeer server;
  TDClientSock client;
  ASSERT_EQ(client.Connect("127.0.0.1", 0x70000 | server.Port), ErrorSuccess);
  server.Accept();
  EXPECT_TRUE(client.Connected());
}

TEST(DClientSock, SendsMessagesWholeAndInOrderIgnoringEmptyOnes) {
  TAcceptedPeer server;
  TDClientSock client;
  ASSERT_EQ(client.Connect("127.0.0.1", server.Port), ErrorSuccess);
  server.Accept();
  // Larger than a socket buffer, so the send thread needs several calls.
  std::string large(8u << 20, '\0');
  for (size_t index = 0; index < large.size(); ++index) large[index] = static_cast<char>(index * 7);
  client.Send("first");
  client.Send("");
  client.Send(large);
  client.Send("last");
  EXPECT_EQ(server.Read(5), "first");
  EXPECT_EQ(server.Read(large.size()), large);
  EXPECT_EQ(server.Read(4), "last");
}

TEST(DClientSock, ReportsEachArrivalAndHandsOverEverythingAtOnce) {
  TAcceptedPeer server;
  TDClientSock client;
  TCounters counters;
  Observe(client, counters);
  ASSERT_EQ(client.Connect("127.0.0.1", server.Port), ErrorSuccess);
  server.Accept();
  for (int piece = 1; piece <= 3; ++piece) {
    ASSERT_TRUE(server.Write("piece" + std::to_string(piece)));
    ASSERT_TRUE(WaitUntil([&] { return counters.Reads == piece; }, Generous));
  }
  EXPECT_EQ(client.TakeReceived(), "piece1piece2piece3");
  EXPECT_EQ(client.TakeReceived(), "");
}

TEST(DClientSock, ServerCloseEndsTheConnectionOnceAndKeepsReceivedBytes) {
  TAcceptedPeer server;
  TDClientSock client;
  TCounters counters;
  Observe(client, counters);
  ASSERT_EQ(client.Connect("127.0.0.1", server.Port), ErrorSuccess);
  server.Accept();
  ASSERT_TRUE(server.Write("before the end"));
  server.Socket.Close();
  ASSERT_TRUE(WaitUntil([&] { return counters.Disconnects == 1; }, Generous));
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.WasCutOff());
  EXPECT_EQ(client.TakeReceived(), "before the end");
  client.Send("never sent");
  EXPECT_EQ(counters.Disconnects, 1);
}

TEST(DClientSock, DestroyingClosesTheConnectionAndGivesBackThreadsAndDescriptors) {
  StartSanitizerHelpers();
  TAcceptedPeer server;
  int threadsBefore = CountThreads();
  int descriptorsBefore = CountOpenDescriptors();
  auto client = std::make_unique<TDClientSock>();
  TCounters counters;
  Observe(*client, counters);
  ASSERT_EQ(client->Connect("127.0.0.1", server.Port), ErrorSuccess);
  server.Accept();
  EXPECT_EQ(CountThreads(), threadsBefore + 2);
  client.reset();
  EXPECT_EQ(counters.Disconnects, 1);
  char byte;
  EXPECT_EQ(server.Socket.Recv(&byte, 1), 0);
  EXPECT_EQ(CountThreads(), threadsBefore);
  EXPECT_EQ(CountOpenDescriptors(), descriptorsBefore + 1);  // the accepted side
}

TEST(DClientSock, HandlerFailuresAreSwallowed) {
  TAcceptedPeer server;
  TDClientSock client;
  std::atomic<int> reads{0};
  client.OnConnect = [](TDClientSock&) { throw std::runtime_error("connect handler"); };
  client.OnRead = [&reads](TDClientSock&) {
    ++reads;
    throw std::runtime_error("read handler");
  };
  ASSERT_EQ(client.Connect("127.0.0.1", server.Port), ErrorSuccess);
  server.Accept();
  ASSERT_TRUE(server.Write("a"));
  ASSERT_TRUE(WaitUntil([&] { return reads == 1; }, Generous));
  ASSERT_TRUE(server.Write("b"));
  ASSERT_TRUE(WaitUntil([&] { return reads == 2; }, Generous));
  EXPECT_TRUE(client.Connected());
}

TEST(DClientSock, ServerSendingPastTheReceiveBoundIsDisconnected) {
  TAcceptedPeer server;
  TDClientSock client;
  TCounters counters;
  Observe(client, counters);
  ASSERT_EQ(client.Connect("127.0.0.1", server.Port), ErrorSuccess);
  server.Accept();
  std::string block(1u << 20, 'x');
  for (size_t sent = 0; sent <= MaxClientUnhandedReceiveBytes; sent += block.size())
    if (!server.Write(block)) break;
  ASSERT_TRUE(WaitUntil([&] { return counters.Disconnects == 1; }, Generous));
  EXPECT_FALSE(client.Connected());
  EXPECT_TRUE(client.WasCutOff());
  EXPECT_LE(client.TakeReceived().size(), MaxClientUnhandedReceiveBytes);
}

// A client connected to an accepted peer, its events counted.
class DClientSockCalls : public ::testing::Test {
protected:
  void SetUp() override {
    Observe(client, counters);
    ASSERT_EQ(client.Connect("127.0.0.1", server.Port), ErrorSuccess);
    server.Accept();
  }

  TAcceptedPeer server;
  TDClientSock client;
  TCounters counters;
};

// Inside a call the calling thread takes the reply from the socket itself;
// the receive thread, which was watching when the call began, neither takes
// nor splits it, and takes over again once no call has come for the
// hand-back time.
TEST_F(DClientSockCalls, ACallTakesItsOwnReplyAndTheReceiveThreadWhatComesBetweenCalls) {
  // Taken by the receive thread, which then watches the socket again.
  ASSERT_TRUE(server.Write("early"));
  ASSERT_TRUE(WaitUntil([&] { return counters.Reads == 1; }, Generous));
  EXPECT_EQ(client.TakeReceived(), "early");
  for (int call = 0; call < 3; ++call) {
    TReceivingCall receiving(client);
    client.Send("ask");
    ASSERT_EQ(server.Read(3), "ask");
    ASSERT_TRUE(server.Write("reply in"));
    ASSERT_TRUE(server.Write(" two pieces"));
    std::string taken;
    while (taken.size() < 19 && client.AwaitReceived(Generous)) taken += client.TakeReceived();
    EXPECT_EQ(taken, "reply in two pieces") << "call " << call;
  }
  EXPECT_EQ(counters.Reads, 1);
  ASSERT_TRUE(server.Write("late"));
  ASSERT_TRUE(WaitUntil([&] { return counters.Reads == 2; }, Generous));
  EXPECT_EQ(client.TakeReceived(), "late");
  EXPECT_TRUE(client.Connected());
}

// A call begins with what came since the last one, the end included, also
// while calls follow each other so closely that the receive thread sleeps
// through them; the end it finds is then run to its last event at once.
TEST_F(DClientSockCalls, ACallBeginsWithWhatCameSinceTheLastOne) {
  { TReceivingCall receiving(client); }
  ASSERT_TRUE(server.Write("between calls"));
  server.Socket.Close();
  std::string taken;
  ASSERT_TRUE(WaitUntil(
      [&] {
        TReceivingCall receiving(client);
        taken += client.TakeReceived();
        return !client.Connected();
      },
      Generous));
  EXPECT_EQ(taken, "between calls");
  EXPECT_EQ(counters.Reads, 0);
  ASSERT_TRUE(WaitUntil([&] { return counters.Disconnects == 1; }, Generous));
  EXPECT_FALSE(client.WasCutOff());
}

// A call waiting for its reply is woken by the end of the connection,
// whichever side ends it, long before its time-out.
TEST(DClientSockCallEnd, TheEndOfTheConnectionEndsTheWaitOfTheCallInProgress) {
  struct TCase {
    const char* Name;
    bool ServerCloses;
  };
  for (const TCase& item : {TCase{"the server closes", true}, TCase{"the client closes", false}}) {
    TAcceptedPeer server;
    TDClientSock client;
    TCounters counters;
    Observe(client, counters);
    ASSERT_EQ(client.Connect("127.0.0.1", server.Port), ErrorSuccess);
    server.Accept();
    std::atomic<bool> waiting{false};
    std::thread ender([&] {
      WaitUntil([&] { return waiting.load(); }, Generous);
      if (item.ServerCloses)
        server.Socket.Close();
      else
        client.Close();
    });
    {
      TReceivingCall receiving(client);
      client.Send("ask");
      waiting = true;
      bool woken = false;
      while (client.Connected() && (woken = client.AwaitReceived(Generous))) {
      }
      EXPECT_TRUE(woken) << item.Name;
    }
    ender.join();
    EXPECT_FALSE(client.Connected()) << item.Name;
    ASSERT_TRUE(WaitUntil([&] { return counters.Disconnects == 1; }, Generous)) << item.Name;
  }
}

// Threads sharing one connection take turns: each call's request and reply
// go in one turn, so none takes another's reply or a piece of it.
TEST_F(DClientSockCalls, CallsOfSeveralThreadsTakeTurns) {
  constexpr int Threads = 3;
  constexpr int CallsPerThread = 100;
  constexpr size_t MessageSize = 6;
  std::thread echo([&] {
    for (std::string message; (message = server.Read(MessageSize)).size() == MessageSize;)
      if (!server.Write(message + message)) return;
  });
  std::vector<std::thread> callers;
  for (int thread = 0; thread < Threads; ++thread)
    callers.emplace_back([&, thread] {
      for (int call = 0; call < CallsPerThread; ++call) {
        char text[MessageSize + 1];
        std::snprintf(text, sizeof text, "%d:%04d", thread, call);
        const std::string message(text, MessageSize);
        TReceivingCall receiving(client);
        client.Send(message);
        std::string taken;
        while (taken.size() < 2 * MessageSize && client.AwaitReceived(Generous)) taken += client.TakeReceived();
        EXPECT_EQ(taken, message + message);
      }
    });
  for (std::thread& caller : callers) caller.join();
  client.Close();
  echo.join();
}

}  // namespace
