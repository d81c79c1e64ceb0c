#include "client/transport/DClientSocks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
