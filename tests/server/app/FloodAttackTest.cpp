// Many peers sending faster than the server handles, against the real
// server program in a network namespace of its own: what they sent and the
// server has not handled stays within the receive bounds (the peers wait in
// TCP flow control instead), another port keeps answering within a few
// requests' time, large requests still get through whatever the others
// hold, and the memory comes back once the peers are gone. Each case prints
// a "figure:" line: peak and kept resident memory, the slowest answer of
// another port, answers per second. ZELNOR_ATTACK_SECONDS makes the
// pipelining floods last longer than the few seconds CI gives them.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "chunks/PortCountsChunk.h"
#include "protocol/Tags.h"
#include "server/ports/PortLimits.h"
#include "server/transport/DServerSocks.h"
#include "server/transport/FreedMemory.h"
#include "support/ChunkClient.h"
#include "support/NetNamespace.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

using TClock = std::chrono::steady_clock;

constexpr uint32_t Generous = 120000;
constexpr uint16_t InputPort = ServerPorts[0];
constexpr uint16_t OtherInputPort = ServerPorts[1];
constexpr uint16_t OutputPort = ServerPorts[3];
constexpr size_t MiB = 1u << 20;
// What comes on top of the named bounds: the server's own pages, its
// threads' stacks, the allocator's slack.
constexpr size_t SlackMiB = 48;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Shadow memory and quarantines say nothing of the server's own bounds, and
// every byte moved costs several times more.
constexpr bool MemoryMeaningful = false;
constexpr uint32_t AnswerBoundMs = 8 * 1500;
#else
constexpr bool MemoryMeaningful = true;
// A client library call gives up after 2000 ms.
constexpr uint32_t AnswerBoundMs = 1500;
#endif

// What all connections may hold received and not handled.
constexpr size_t ReceiveBoundBytes(size_t connections) {
  return MaxServerReceivedBytes + LargestRequestBytes + connections * GuaranteedReceiveBytes;
}

size_t ServerMiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) / 1024;
  return 0;
}

uint32_t AttackSeconds() {
  const char* seconds = std::getenv("ZELNOR_ATTACK_SECONDS");
  return seconds != nullptr && std::atoi(seconds) > 0 ? static_cast<uint32_t>(std::atoi(seconds)) : 4;
}

std::string RequestBytes(std::string_view tag, std::string payload = {}) {
  return TChunkClient::Request(tag, {}, std::move(payload))->SaveToString();
}

// Requests the port has handled, as "RSTAT" tells; none when it did not
// answer.
std::optional<uint64_t> RequestsHandled(uint16_t port) {
  TChunkClient client(port);
  if (!client.Send(protocol::Tags::AskCounts) || !WaitUntil([&] { return client.RepliesWaiting() >= 1; }, Generous))
    return std::nullopt;
  std::optional<TPortCounts> counts = ReadPortCounts(*client.TakeReply());
  if (!counts) return std::nullopt;
  return counts->Requests;
}

// Asks another port "OKOK?" again and again on one connection while an
// attack runs; the slowest answer in ms.
class TOtherPortProbe {
public:
  explicit TOtherPortProbe(uint16_t port) : FThread([this, port] { Probe(port); }) {}
  ~TOtherPortProbe() { Stop(); }
  uint32_t Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    return FSlowestMs;
  }

private:
  void Probe(uint16_t port) {
    TChunkClient client(port);
    for (size_t answered = 0; !FStop; ++answered) {
      const auto start = TClock::now();
      if (!client.Send("OKOK?") || !WaitUntil([&] { return client.RepliesWaiting() > answered; }, Generous)) {
        FSlowestMs = Generous;
        return;
      }
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
      FSlowestMs = std::max(FSlowestMs.load(), static_cast<uint32_t>(took));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::atomic<bool> FStop{false};
  std::atomic<uint32_t> FSlowestMs{0};
  std::thread FThread;
};

// Connections to a port, each sending the same requests again and again as
// fast as the server takes them, and reading what comes back or not; one
// thread drives them all.
class TPipeliningFlood {
public:
  TPipeliningFlood(uint16_t port, size_t connections, bool reading, const std::string& request) : FReading(reading) {
    for (int repeat = 0; repeat < 4096; ++repeat) FRequests += request;
    FPoller = epoll_create1(EPOLL_CLOEXEC);
    for (size_t index = 0; index < connections; ++index) {
      const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(descriptor);
        continue;
      }
      const int one = 1;
      setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      epoll_event event{.events = EPOLLOUT | (reading ? EPOLLIN : 0u), .data = {.u64 = FPeers.size()}};
      epoll_ctl(FPoller, EPOLL_CTL_ADD, descriptor, &event);
      FPeers.push_back({descriptor, 0});
    }
  }
  ~TPipeliningFlood() {
    for (const TPeer& peer : FPeers) close(peer.Descriptor);
    close(FPoller);
  }
  size_t Connected() const { return FPeers.size(); }

  // Drives the connections for the given time; how many were cut off.
  size_t Run(std::chrono::seconds duration) {
    const auto until = TClock::now() + duration;
    std::vector<char> block(1 << 16);
    epoll_event events[64];
    size_t closed = 0;
    while (TClock::now() < until) {
      const int count = epoll_wait(FPoller, events, 64, 100);
      for (int each = 0; each < count; ++each) {
        TPeer& peer = FPeers[events[each].data.u64];
        bool gone = (events[each].events & (EPOLLHUP | EPOLLERR)) != 0;
        if (!gone && (events[each].events & EPOLLIN) != 0) gone = recv(peer.Descriptor, block.data(), block.size(), MSG_DONTWAIT) == 0;
        if (!gone && (events[each].events & EPOLLOUT) != 0) {
          const ssize_t sent = send(peer.Descriptor, FRequests.data() + peer.Offset, FRequests.size() - peer.Offset,
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
          if (sent > 0) peer.Offset = (peer.Offset + static_cast<size_t>(sent)) % FRequests.size();
          gone = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        }
        if (gone) {
          epoll_ctl(FPoller, EPOLL_CTL_DEL, peer.Descriptor, nullptr);
          ++closed;
        }
      }
    }
    return closed;
  }

private:
  struct TPeer {
    int Descriptor;
    size_t Offset;
  };
  const bool FReading;
  std::string FRequests;
  int FPoller = -1;
  std::vector<TPeer> FPeers;
};

class FloodAttackTest : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
    // Announcing the server takes a thread and memory of its own, as much as
    // this machine's message bus makes it, which the bounds here leave out.
    Server = std::make_unique<TServerProcess>(std::vector<std::string>{"--headless", "--no-advertise"},
                                              TServerProcess::TEnvironment{{"KAVUSB_SIM", std::nullopt}});
    ASSERT_TRUE(Server->Started());
    ASSERT_TRUE(Server->WaitForPorts(Generous)) << Server->Errors();
    BeforeMiB = ServerMiB(Server->Pid(), "VmRSS");
  }

  void TearDown() override {
    if (!Server || !Server->Started()) return;
    ASSERT_TRUE(Server->Signal(SIGTERM));
    EXPECT_EQ(Server->WaitForExit(Generous), 0);
    EXPECT_EQ(Server->Errors().find("Sanitizer"), std::string::npos) << Server->Errors();
  }

  size_t MiBOf(const std::string& field) const { return ServerMiB(Server->Pid(), field); }

  // Resident memory once the peers are gone and the server had time to
  // free their connections.
  size_t KeptMiB() const {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return MiBOf("VmRSS");
  }

  void ExpectWithin(const std::string& what, size_t mib, size_t boundMiB) const {
    if (MemoryMeaningful) {
      EXPECT_LE(mib, boundMiB) << what;
    }
  }

  std::unique_ptr<TServerProcess> Server;
  size_t BeforeMiB = 0;
};

struct TPipeliningCase {
  const char* Name;
  size_t Connections;
  bool Reading;
};

class PipeliningFloodTest : public FloodAttackTest, public testing::WithParamInterface<TPipeliningCase> {};

// Requests pipelined without pause from many connections: the server holds
// no more than the receive bounds allow of them (and, for peers that never
// read, no more replies than the send bound), serves the connections in
// turn, answers another port promptly, and gives the memory back after.
TEST_P(PipeliningFloodTest, StaysWithinTheBoundsAndAnswersAnotherPortPromptly) {
  const TPipeliningCase& flood = GetParam();
  const auto duration = std::chrono::seconds(AttackSeconds());
  const std::optional<uint64_t> handledBefore = RequestsHandled(InputPort);
  ASSERT_TRUE(handledBefore);
  size_t cutOff = 0;
  uint32_t slowest = 0;
  {
    TPipeliningFlood peers(InputPort, flood.Connections, flood.Reading, RequestBytes(protocol::Tags::AskCounts));
    ASSERT_EQ(peers.Connected(), flood.Connections);
    TOtherPortProbe probe(OtherInputPort);
    cutOff = peers.Run(duration);
    slowest = probe.Stop();
  }
  const std::optional<uint64_t> handledAfter = RequestsHandled(InputPort);
  ASSERT_TRUE(handledAfter);
  const size_t peak = MiBOf("VmHWM");
  const size_t kept = KeptMiB();
  const double answersPerSecond =
      static_cast<double>(*handledAfter - *handledBefore) / static_cast<double>(duration.count());
  std::printf(
      "figure: %zu connections pipelining \"RSTAT\" for %lld s, %s: peak %zu MiB, kept %zu MiB (%zu before), "
      "other port answered in at most %u ms, %.0f answers/s, %zu cut off\n",
      flood.Connections, static_cast<long long>(duration.count()), flood.Reading ? "reading" : "never reading", peak,
      kept, BeforeMiB, slowest, answersPerSecond, cutOff);
  std::fflush(stdout);

  EXPECT_LT(slowest, AnswerBoundMs);
  // Replies wait for a reader that never comes up to the send bound.
  const size_t repliesMiB = flood.Reading ? 0 : MaxServerQueuedSendBytes / MiB;
  ExpectWithin("peak", peak, BeforeMiB + ReceiveBoundBytes(flood.Connections) / MiB + repliesMiB + SlackMiB);
  ExpectWithin("kept", kept, BeforeMiB + FreedMemoryReturnBytes / MiB + SlackMiB / 2);
  // Peers that read their replies are slowed, never cut off.
  if (flood.Reading) {
    EXPECT_EQ(cutOff, 0u);
  }
  EXPECT_GT(answersPerSecond, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Floods, PipeliningFloodTest,
                         testing::Values(TPipeliningCase{"Reading", 50, true},
                                         TPipeliningCase{"NeverReading", 50, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TLargeWritesCase {
  const char* Name;
  size_t Connections;
  size_t BodyBytes;
  size_t WritesEach;
};

class LargeWritesTest : public FloodAttackTest, public testing::WithParamInterface<TLargeWritesCase> {};

// Large "WDATA" requests from many connections at once, each sent whole
// without waiting: the connections together hold parts of far more large
// requests than the receive bounds admit, the arrangement in which every
// connection could wait for room only another waiting one frees. Every
// write is answered, another port keeps answering, the server's memory
// stays within the receive bounds and the output queue, and it comes back
// once the queue is cleared.
TEST_P(LargeWritesTest, AreAllAnsweredWithinTheBounds) {
  const TLargeWritesCase& writes = GetParam();
  const std::string request = RequestBytes("WDATA", std::string(writes.BodyBytes, 'w'));
  std::vector<std::unique_ptr<TChunkClient>> writers;
  for (size_t index = 0; index < writes.Connections; ++index)
    writers.push_back(std::make_unique<TChunkClient>(OutputPort));
  TOtherPortProbe probe(OtherInputPort);
  const auto start = TClock::now();
  std::vector<std::thread> sending;
  for (auto& writer : writers)
    sending.emplace_back([&request, &writer, &writes] {
      for (size_t write = 0; write < writes.WritesEach; ++write) writer->SendRaw(request);
    });
  for (auto& thread : sending) thread.join();
  const bool answered = WaitUntil(
      [&] {
        return std::all_of(writers.begin(), writers.end(),
                           [&](auto& writer) { return writer->RepliesWaiting() >= writes.WritesEach; });
      },
      Generous);
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  const uint32_t slowest = probe.Stop();
  writers.clear();
  // "CLEAR" has no answer; the one after it tells that it was handled.
  TChunkClient clearer(OutputPort);
  ASSERT_TRUE(clearer.Send("CLEAR"));
  ASSERT_TRUE(clearer.Send("OKOK?"));
  ASSERT_TRUE(WaitUntil([&] { return clearer.RepliesWaiting() >= 1; }, Generous));
  const size_t peak = MiBOf("VmHWM");
  const size_t kept = KeptMiB();
  const size_t writeCount = writes.Connections * writes.WritesEach;
  std::printf(
      "figure: %zu connections writing %zu \"WDATA\" of %zu MiB each: peak %zu MiB, kept %zu MiB (%zu before) once "
      "cleared, other port answered in at most %u ms, %.1f answers/s\n",
      writes.Connections, writes.WritesEach, writes.BodyBytes / MiB, peak, kept, BeforeMiB, slowest,
      static_cast<double>(writeCount) / seconds);
  std::fflush(stdout);

  EXPECT_TRUE(answered) << "a connection waits for ever";
  EXPECT_LT(slowest, AnswerBoundMs);
  // A request being handled is held twice (its bytes and the chunk read from
  // them) next to the packets queued for the idle output.
  ExpectWithin("peak", peak,
               BeforeMiB + (ReceiveBoundBytes(writes.Connections) + 2 * LargestRequestBytes + MaxQueuedOutputBytes) / MiB +
                   SlackMiB);
  ExpectWithin("kept", kept, BeforeMiB + FreedMemoryReturnBytes / MiB + SlackMiB / 2);
}

#if defined(__SANITIZE_THREAD__)
// Every byte moved costs thread sanitizer many times more: a quarter of the
// writers, still holding parts of far more than the receive bounds admit,
// keeps each case within its time.
constexpr size_t WritersShare = 4;
#else
constexpr size_t WritersShare = 1;
#endif

INSTANTIATE_TEST_SUITE_P(Writes, LargeWritesTest,
                         testing::Values(TLargeWritesCase{"ManyPartsOfLargestRequests", 16 / WritersShare,
                                                          MaxChunkBodyLength - 64, 1},
                                         TLargeWritesCase{"BackToBack32MiB", 20 / WritersShare, 32 * MiB, 3}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
