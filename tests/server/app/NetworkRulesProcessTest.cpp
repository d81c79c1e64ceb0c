// The network rules of the real server program, each test in a network
// namespace of its own: a peer that vanishes without a word is dropped by
// keepalive within the times given on the command line, and only peers of
// the allowed networks get in, on the ports and on the metrics page. Each
// test prints a "figure:" line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "chunks/PortCountsChunk.h"
#include "client/ext/PortCountsQuery.h"
#include "support/ChunkClient.h"
#include "support/NetNamespace.h"

using namespace zelnor;

namespace {

using TClock = std::chrono::steady_clock;

constexpr uint32_t Generous = 60000;
constexpr uint16_t InputPort = ServerPorts[0];
constexpr uint16_t MetricsPort = 9464;
const std::string MetricsListen = "127.0.0.1:" + std::to_string(MetricsPort);

uint32_t MsSince(TClock::time_point start) {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count());
}

bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (TClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One blocking TCP connection from a chosen local address (any when empty),
// made in the network namespace of the calling thread.
class TRawConnection {
public:
  TRawConnection(const std::string& source, const std::string& target, uint16_t port)
      : FSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (FSocket < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (!source.empty() && inet_pton(AF_INET, source.c_str(), &local.sin_addr) == 1 &&
        bind(FSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
      return;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, target.c_str(), &remote.sin_addr);
    FConnected = connect(FSocket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~TRawConnection() {
    if (FSocket >= 0) close(FSocket);
  }
  TRawConnection(const TRawConnection&) = delete;
  TRawConnection& operator=(const TRawConnection&) = delete;

  bool Connected() const { return FConnected; }
  bool Send(const std::string& bytes) {
    return send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What arrives until the peer closes (or resets) the connection, or
  // atLeast bytes came, or the time-out passed; whether it closed.
  bool ReadUntilClosed(std::string& received, size_t atLeast, uint32_t timeoutMs) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (received.size() < atLeast) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      pollfd readable{FSocket, POLLIN, 0};
      if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) != 1) return false;
      char block[4096];
      const ssize_t got = recv(FSocket, block, sizeof block, 0);
      if (got <= 0) return true;
      received.append(block, static_cast<size_t>(got));
    }
    return false;
  }

private:
  const int FSocket;
  bool FConnected = false;
};

std::string RequestBytes(std::string_view tag) {
  return TChunkClient::Request(tag)->SaveToString();
}

// The whole metrics page, asked for from source; empty when none came.
std::string MetricsPage(const std::string& source = {}) {
  TRawConnection scraper(source, "127.0.0.1", MetricsPort);
  if (!scraper.Connected() || !scraper.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return {};
  std::string page;
  scraper.ReadUntilClosed(page, SIZE_MAX, 10000);
  return page;
}

// The value of one sample of the page ("name{labels}"); none when absent.
std::optional<uint64_t> Sample(const std::string& page, const std::string& sample) {
  const size_t at = page.find("\n" + sample + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(page.c_str() + at + sample.size() + 2, nullptr, 10);
}

std::optional<uint64_t> InputConnections() {
  return Sample(MetricsPage(), "zelnor_connections{port=\"in0\"}");
}

// A peer on a link of its own: a thread in a network namespace of its own,
// joined to this one by a veth pair (HostSide here, PeerSide there), that
// connects to the server and keeps its connection until told to go. Taking
// its link down makes it vanish as a host that lost power does: nothing,
// not even a FIN or a RST, reaches the server any more.
class TVanishingPeer {
public:
  static constexpr const char* HostSide = "zkhost";
  static constexpr const char* PeerSide = "zkpeer";
  static constexpr const char* HostAddress = "10.251.0.1";
  static constexpr const char* PeerAddress = "10.251.0.2";

  TVanishingPeer() : FThread([this] { Live(); }) {}
  ~TVanishingPeer() {
    {
      std::lock_guard guard(FLock);
      FGo = true;
    }
    FChanged.notify_all();
    FThread.join();
    Run(std::string("ip link del ") + HostSide);
  }
  TVanishingPeer(const TVanishingPeer&) = delete;
  TVanishingPeer& operator=(const TVanishingPeer&) = delete;

  // Builds the link and connects; false (and why) when that failed.
  bool Connect(std::string& problem) {
    const std::string peerNs = "nsenter --net=/proc/" + std::to_string(AwaitNamespace()) + "/ns/net ";
    if (FThreadId <= 0) return Failed(problem, "no namespace for the peer");
    const std::string pairs = std::string("ip link add ") + HostSide + " type veth peer name " + PeerSide;
    if (!Run(pairs) || !Run(std::string("ip link set ") + PeerSide + " netns " + std::to_string(FThreadId)) ||
        !Run(std::string("ip addr add ") + HostAddress + "/24 dev " + HostSide) ||
        !Run(std::string("ip link set ") + HostSide + " up") ||
        !Run(peerNs + "ip addr add " + PeerAddress + "/24 dev " + PeerSide) ||
        !Run(peerNs + "ip link set " + PeerSide + " up"))
      return Failed(problem, "the veth link could not be made (ip, nsenter)");
    std::unique_lock guard(FLock);
    FLinked = true;
    FChanged.notify_all();
    FChanged.wait_for(guard, std::chrono::milliseconds(Generous), [this] { return FReply.has_value(); });
    if (!FReply || FReply->empty()) return Failed(problem, "the peer got no answer over the link");
    return true;
  }

  // Takes the peer's side of the link down.
  bool Vanish() {
    return Run("nsenter --net=/proc/" + std::to_string(FThreadId) + "/ns/net ip link set " + PeerSide + " down");
  }

private:
  static bool Failed(std::string& problem, const char* why) {
    problem = why;
    return false;
  }

  pid_t AwaitNamespace() {
    std::unique_lock guard(FLock);
    FChanged.wait(guard, [this] { return FThreadId != 0; });
    return FThreadId;
  }

  void Live() {
    // A thread may have a network namespace of its own; sockets it makes
    // stay in it.
    const bool own = unshare(CLONE_NEWNET) == 0;
    std::unique_lock guard(FLock);
    FThreadId = own ? static_cast<pid_t>(syscall(SYS_gettid)) : -1;
    FChanged.notify_all();
    FChanged.wait(guard, [this] { return FLinked || FGo; });
    if (FGo) return;
    guard.unlock();
    std::optional<TRawConnection> connection;
    std::string reply;
    connection.emplace("", HostAddress, InputPort);
    if (connection->Connected() && connection->Send(RequestBytes("OKOK?")))
      connection->ReadUntilClosed(reply, 8, Generous);
    guard.lock();
    FReply = reply;
    FChanged.notify_all();
    FChanged.wait(guard, [this] { return FGo; });
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  pid_t FThreadId = 0;  // guarded by FLock; -1 when no namespace could be made
  bool FLinked = false;
  bool FGo = false;
  std::optional<std::string> FReply;
  std::thread FThread;
};

TEST(NetworkRulesTest, VanishedPeerIsDroppedWithinTheKeepaliveTime) {
  if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  // Idle 2 s, then 3 probes 1 s apart: dropped about 5 s after it vanished.
  constexpr uint32_t ExpectedMs = 5000;
  TServerProcess server({"--headless", "--keepalive", "2,1,3", "--metrics", MetricsListen},
                        TServerProcess::TEnvironment{{"KAVUSB_SIM", std::nullopt}});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.WaitForPorts(Generous)) << server.Errors();
  ASSERT_TRUE(WaitUntil([] { return InputConnections() == 0u; }, Generous));

  TVanishingPeer peer;
  std::string problem;
  if (!peer.Connect(problem)) GTEST_SKIP() << problem;
  ASSERT_TRUE(WaitUntil([] { return InputConnections() == 1u; }, Generous));
  ASSERT_TRUE(peer.Vanish());
  const auto vanished = TClock::now();
  // A connection nobody asks about would stay for ever; the bound leaves
  // a loaded machine several times the expected time.
  EXPECT_TRUE(WaitUntil([] { return InputConnections() == 0u; }, 6 * ExpectedMs));
  const uint32_t droppedMs = MsSince(vanished);
  std::printf("figure: vanished peer dropped %u ms after its link went down (--keepalive 2,1,3: about %u ms)\n",
              droppedMs, ExpectedMs);
  EXPECT_GE(droppedMs, ExpectedMs / 2) << "dropped before keepalive could have found it gone";
}

// Whether a connection from source to the input port gets an answer, or is
// closed without a byte; none when neither happened in time.
std::optional<bool> Answered(const std::string& source) {
  TRawConnection connection(source, "127.0.0.1", InputPort);
  if (!connection.Connected()) return std::nullopt;
  connection.Send(RequestBytes("OKOK?"));
  std::string reply;
  const bool closed = connection.ReadUntilClosed(reply, 8, Generous);
  if (!reply.empty()) return true;
  return closed ? std::optional<bool>(false) : std::nullopt;
}

struct TPeerCase {
  const char* Source;
  bool Allowed;
};

TEST(NetworkRulesTest, OnlyAllowedNetworksGetIn) {
  if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  TServerProcess server({"--headless", "--status", "--allow", "127.0.0.1/32,127.0.1.0/24", "--allow=127.0.3.3",
                         "--metrics", MetricsListen},
                        TServerProcess::TEnvironment{{"KAVUSB_SIM", std::nullopt}});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.WaitForPorts(Generous)) << server.Errors();

  const TPeerCase cases[] = {{"127.0.0.1", true},  {"127.0.1.9", true},  {"127.0.3.3", true},
                             {"127.0.0.2", false}, {"127.0.2.1", false}, {"127.0.3.4", false}};
  // Each refused address tries three times: logged once, counted each time.
  constexpr int Tries = 3;
  uint64_t refused = 0;
  size_t refusedAddresses = 0;
  for (const TPeerCase& peer : cases) {
    for (int attempt = 0; attempt < Tries; ++attempt) EXPECT_EQ(Answered(peer.Source), peer.Allowed) << peer.Source;
    if (!peer.Allowed) {
      refused += Tries;
      ++refusedAddresses;
    }
  }

  const TPortCountsQuery counts = QueryPortCounts("127.0.0.1", InputPort, Generous);
  ASSERT_EQ(counts.Outcome, TPortCountsQuery::TOutcome::Reported);
  EXPECT_EQ(counts.Counts.ConnectionsNotAllowed, refused);
  const std::string page = MetricsPage();
  EXPECT_EQ(Sample(page, "zelnor_connections_refused_total{port=\"in0\",reason=\"not allowed\"}"), refused) << page;
  EXPECT_EQ(Sample(page, "zelnor_connections_refused_total{port=\"out\",reason=\"not allowed\"}"), 0u);
  // The metrics page takes the same rule.
  EXPECT_EQ(MetricsPage("127.0.0.2"), "");
  EXPECT_NE(MetricsPage("127.0.1.1"), "");

  const std::string totals = "  Refused (not allowed): " + std::to_string(refused) + "\n";
  EXPECT_TRUE(WaitUntil([&] { return server.Output().find(totals) != std::string::npos; }, Generous))
      << server.Output().substr(server.Output().size() > 2000 ? server.Output().size() - 2000 : 0);
  const std::string errors = server.Errors();
  for (const TPeerCase& peer : cases) {
    const std::string line = std::string("refused connections from ") + peer.Source + ":";
    size_t lines = 0;
    for (size_t at = errors.find(line); at != std::string::npos; at = errors.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, peer.Allowed ? 0u : 1u) << peer.Source << "\n" << errors;
  }
  std::printf("figure: %llu connections from %zu addresses outside the allowed networks refused unread, "
              "one log line each address\n",
              static_cast<unsigned long long>(refused), refusedAddresses);
}

}  // namespace
