// Hostile peers of the metrics page against the real server program in a
// network namespace of its own: while each attack runs, a scrape still gets
// the page within a scraper's usual time-out, and the page works afterwards.
// Each test prints a "figure:" line with the slowest scrape it saw.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "platform/Socket.h"
#include "support/NetNamespace.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

using TClock = std::chrono::steady_clock;

constexpr uint32_t Generous = 60000;
constexpr uint16_t MetricsPort = 9464;
// A scraper's usual time-out for one scrape (Prometheus's default).
constexpr uint32_t ScrapeTimeoutMs = 10000;
constexpr int ScrapesDuringAttack = 3;
const std::string ScrapeRequest = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

uint32_t MsSince(TClock::time_point start) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count());
}

// One raw connection to the metrics port, never waiting longer than its
// deadline: connecting, sending and reading all poll.
class THttpPeer {
public:
  THttpPeer() : FSocket(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = LoopbackAddress();
    target.sin_port = htons(MetricsPort);
    if (FSocket >= 0) connect(FSocket, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  }
  ~THttpPeer() {
    if (FSocket >= 0) close(FSocket);
  }
  THttpPeer(const THttpPeer&) = delete;
  THttpPeer& operator=(const THttpPeer&) = delete;

  bool Opened() const { return FSocket >= 0; }

  bool Send(const std::string& bytes, TClock::time_point deadline) {
    size_t at = 0;
    while (at < bytes.size()) {
      if (!Await(POLLOUT, deadline)) return false;
      const ssize_t sent = send(FSocket, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (sent < 0 && errno != EAGAIN) return false;
      if (sent > 0) at += static_cast<size_t>(sent);
    }
    return true;
  }

  // Everything the server sends until it closes; none at the deadline.
  std::optional<std::string> ReadToEnd(TClock::time_point deadline) {
    std::string received;
    char block[4096];
    for (;;) {
      if (!Await(POLLIN, deadline)) return std::nullopt;
      const ssize_t got = recv(FSocket, block, sizeof block, 0);
      if (got == 0) return received;
      if (got < 0 && errno != EAGAIN) return std::nullopt;
      if (got > 0) received.append(block, static_cast<size_t>(got));
    }
  }

private:
  bool Await(short events, TClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return false;
    pollfd waiting{FSocket, events, 0};
    return poll(&waiting, 1, static_cast<int>(left)) == 1 && (waiting.revents & (events | POLLHUP | POLLERR));
  }

  const int FSocket;
};

// How long one scrape took to bring the whole page; none when it did not
// within the scrape time-out.
std::optional<uint32_t> ScrapeMs() {
  const auto start = TClock::now();
  const auto deadline = start + std::chrono::milliseconds(ScrapeTimeoutMs);
  THttpPeer scraper;
  if (!scraper.Opened() || !scraper.Send(ScrapeRequest, deadline)) return std::nullopt;
  std::optional<std::string> reply = scraper.ReadToEnd(deadline);
  if (!reply || !reply->starts_with("HTTP/1.1 200 OK") || reply->find("zelnor_") == std::string::npos)
    return std::nullopt;
  return MsSince(start);
}

// A peer that opens connections and keeps them on a thread of its own until
// it goes: what it sends on each, and how, is the attack's.
class TAttack {
public:
  using TStep = std::function<void(std::vector<std::unique_ptr<THttpPeer>>&, const std::atomic<bool>& stop)>;

  explicit TAttack(TStep step) : FThread([this, step] { step(FPeers, FStop); }) {}
  ~TAttack() {
    FStop = true;
    FThread.join();
  }

private:
  std::vector<std::unique_ptr<THttpPeer>> FPeers;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Sleeps in short steps until stop, for at most ms.
void Pause(const std::atomic<bool>& stop, uint32_t ms) {
  const auto until = TClock::now() + std::chrono::milliseconds(ms);
  while (!stop && TClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct TMetricsAttackCase {
  const char* Name;
  TAttack::TStep Step;
};

void PrintTo(const TMetricsAttackCase& attack, std::ostream* out) {
  *out << attack.Name;
}

TClock::time_point Soon() {
  return TClock::now() + std::chrono::milliseconds(1000);
}

// Request headers at one byte a second on each of two connections, opened
// again whenever the server closes one.
void SlowHeaders(std::vector<std::unique_ptr<THttpPeer>>& peers, const std::atomic<bool>& stop) {
  const std::string headers = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4096, 'a');
  std::vector<size_t> sent(2, 0);
  for (int index = 0; index < 2; ++index) peers.push_back(std::make_unique<THttpPeer>());
  while (!stop) {
    for (size_t index = 0; index < peers.size(); ++index) {
      if (!peers[index]->Send(headers.substr(sent[index] % headers.size(), 1), Soon())) {
        peers[index] = std::make_unique<THttpPeer>();
        sent[index] = 0;
      } else {
        ++sent[index];
      }
    }
    Pause(stop, 1000);
  }
}

// Two thousand connections that send nothing.
void IdleConnections(std::vector<std::unique_ptr<THttpPeer>>& peers, const std::atomic<bool>& stop) {
  for (int index = 0; index < 2000 && !stop; ++index) peers.push_back(std::make_unique<THttpPeer>());
  Pause(stop, Generous);
}

// Requests to the page declaring a body that never comes, by its length or
// as chunks, two more each second, every connection kept open.
void DeclaredBodyNeverSent(std::vector<std::unique_ptr<THttpPeer>>& peers, const std::atomic<bool>& stop) {
  const std::string requests[] = {
      "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n",
      "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n",
      "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"};
  while (!stop) {
    for (int index = 0; index < 2; ++index) {
      peers.push_back(std::make_unique<THttpPeer>());
      peers.back()->Send(requests[peers.size() % std::size(requests)], Soon());
    }
    Pause(stop, 1000);
  }
}

class MetricsAttackTest : public testing::TestWithParam<TMetricsAttackCase> {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
    Server = std::make_unique<TServerProcess>(
        std::vector<std::string>{"--headless", "--metrics", "127.0.0.1:" + std::to_string(MetricsPort)},
        TServerProcess::TEnvironment{{"KAVUSB_SIM", std::nullopt}});
    ASSERT_TRUE(Server->Started());
    ASSERT_TRUE(Server->WaitForPorts(Generous)) << Server->Errors();
    ASSERT_TRUE(WaitUntil([this] { return Server->Errors().find("metrics at") != std::string::npos; }, Generous));
  }

  void TearDown() override {
    if (!Server || !Server->Started()) return;
    ASSERT_TRUE(Server->Signal(SIGTERM));
    EXPECT_EQ(Server->WaitForExit(Generous), 0);
    EXPECT_EQ(Server->Errors().find("Sanitizer"), std::string::npos) << Server->Errors();
  }

  std::unique_ptr<TServerProcess> Server;
};

INSTANTIATE_TEST_SUITE_P(Attacks, MetricsAttackTest,
                         testing::Values(TMetricsAttackCase{"SlowHeaders", SlowHeaders},
                                         TMetricsAttackCase{"IdleConnections", IdleConnections},
                                         TMetricsAttackCase{"DeclaredBodyNeverSent", DeclaredBodyNeverSent}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(MetricsAttackTest, AScrapeGetsThePageWhileTheAttackRuns) {
  ASSERT_TRUE(ScrapeMs().has_value());
  uint32_t slowest = 0;
  {
    TAttack attack(GetParam().Step);
    // Long enough for the attack to hold whatever it can hold.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (int scrape = 0; scrape < ScrapesDuringAttack; ++scrape) {
      std::optional<uint32_t> took = ScrapeMs();
      EXPECT_TRUE(took.has_value()) << "scrape " << scrape;
      slowest = std::max(slowest, took.value_or(ScrapeTimeoutMs));
    }
  }
  std::printf("figure: metrics page under %s: slowest of %d scrapes %u ms\n", GetParam().Name,
              ScrapesDuringAttack, slowest);
  std::fflush(stdout);
  EXPECT_TRUE(ScrapeMs().has_value());
}

}  // namespace
