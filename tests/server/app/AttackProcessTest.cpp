// What one hostile or careless peer can do to the real server program, each
// attack over real sockets against a server in a network namespace of its
// own: the server's memory stays bounded (read from /proc), the other ports
// keep answering before a client's time-out, and the attacked port still
// works afterwards. Each test prints its figures on a "figure:" line, so the
// program doubles as the measurement of the attacks (see docs/development.md).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "chunks/DIFFTags.h"
#include "chunks/PortCountsChunk.h"
#include "protocol/Tags.h"
#include "server/ports/PortLimits.h"
#include "server/transport/DServerSocks.h"
#include "support/ChunkClient.h"
#include "support/NetNamespace.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 60000;
// A client library call gives up after 2000 ms: another port's answer must
// come well before that, whatever one peer does.
constexpr uint32_t ClientAnswerBoundMs = 1500;
constexpr uint16_t InputPort = ServerPorts[0];
constexpr uint16_t OtherInputPort = ServerPorts[1];
constexpr uint16_t OutputPort = ServerPorts[3];
constexpr size_t MiB = 1u << 20;

#if defined(__SANITIZE_THREAD__)
// Thread sanitizer shadow memory grows with every byte touched, so resident
// sizes say nothing about the server's own bounds there; and every byte a
// 64 MiB request moves costs several times more, so the answer bound only
// checks that other ports are not held for the whole attack.
constexpr bool MemoryMeaningful = false;
constexpr uint32_t AnswerBoundMs = 8 * ClientAnswerBoundMs;
#else
constexpr bool MemoryMeaningful = true;
constexpr uint32_t AnswerBoundMs = ClientAnswerBoundMs;
#endif

#if defined(__SANITIZE_ADDRESS__)
// Address sanitizer puts a header and a redzone around every allocation and
// keeps freed ones in quarantine: millions of small replies cost it several
// times what they cost the server, so only the other builds' peaks say
// anything of a bound on them.
constexpr bool SmallAllocationsMeaningful = false;
// It also keeps a byte of shadow for every eight the server touches.
constexpr size_t AddressShadowMiB(size_t touchedMiB) { return touchedMiB / 8; }
#else
constexpr bool SmallAllocationsMeaningful = true;
constexpr size_t AddressShadowMiB(size_t) { return 0; }
#endif

// A field of /proc/<pid>/status in MiB (VmRSS, VmHWM) or as a count
// (Threads); 0 when absent.
size_t StatusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(name + ":")) continue;
    const size_t value = std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    return line.ends_with("kB") ? value / 1024 : value;
  }
  return 0;
}

size_t CountOpenDescriptorsOf(pid_t pid) {
  std::error_code error;
  auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
  return error ? 0 : static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

std::string LoadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one;
  loadavg >> one;
  return one;
}

std::string RequestBytes(std::string_view tag, const THeaderEntries& headers = {}, std::string payload = {}) {
  return TChunkClient::Request(tag, headers, std::move(payload))->SaveToString();
}

// Sends "OKOK?" on a fresh connection to port, probes times; the slowest
// answer in ms (Generous when one never came).
uint32_t SlowestAnswerMs(uint16_t port, int probes) {
  TChunkClient client(port);
  uint32_t slowest = 0;
  for (int probe = 0; probe < probes; ++probe) {
    const auto start = std::chrono::steady_clock::now();
    if (!client.Send("OKOK?") || !WaitUntil([&] { return client.RepliesWaiting() >= 1; }, Generous)) return Generous;
    client.TakeReply();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    slowest = std::max(slowest, static_cast<uint32_t>(took.count()));
  }
  return slowest;
}

// Whether a fresh connection to port gets an answer to "OKOK?" within
// timeoutMs.
bool Answers(uint16_t port, uint32_t timeoutMs) {
  TChunkClient client(port);
  return client.Send("OKOK?") && WaitUntil([&] { return client.RepliesWaiting() >= 1; }, timeoutMs);
}

class AttackTest : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  }

  // The server ends in order after the attack, and no sanitizer spoke.
  void TearDown() override {
    if (!Server || !Server->Started()) return;
    ASSERT_TRUE(Server->Signal(SIGTERM));
    EXPECT_EQ(Server->WaitForExit(Generous), 0);
    EXPECT_EQ(Server->Errors().find("Sanitizer"), std::string::npos) << Server->Errors();
  }

  void Start(const std::vector<std::string>& arguments = {"--headless"}) {
    // Address sanitizer's quarantine would keep freed replies resident;
    // with a small one, what stays is what the server holds.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // Announcing the server takes a thread and memory of its own, as much as
    // this machine's message bus makes it, which the bounds here leave out.
    std::vector<std::string> quiet = arguments;
    quiet.push_back("--no-advertise");
    Server = std::make_unique<TServerProcess>(
        quiet, TServerProcess::TEnvironment{{"KAVUSB_SIM", std::nullopt},
                                                {"ASAN_OPTIONS", asan + ":quarantine_size_mb=8"}});
    ASSERT_TRUE(Server->Started());
    ASSERT_TRUE(Server->WaitForPorts(Generous)) << Server->Errors();
  }

  size_t Status(const std::string& field) const { return StatusField(Server->Pid(), field); }

  // The attacked port answers a new client as before.
  static void ExpectWorking(uint16_t port) {
    TChunkClient client(port);
    ASSERT_TRUE(client.Send("OKOK?"));
    ASSERT_TRUE(WaitUntil([&] { return client.RepliesWaiting() >= 1; }, Generous)) << port;
    auto reply = client.TakeReply();
    EXPECT_EQ(reply->Tag(), "OKOK.") << port;
  }

  void ExpectMemoryWithin(const std::string& field, size_t boundMiB) {
    if (MemoryMeaningful) {
      EXPECT_LE(Status(field), boundMiB) << field;
    }
  }

  // Requests handled by the four ports together, as "RSTAT" tells.
  static uint64_t RequestsHandled() {
    uint64_t handled = 0;
    for (uint16_t port : ServerPorts) {
      TChunkClient client(port);
      if (!client.Send(zelnor::protocol::Tags::AskCounts) || !WaitUntil([&] { return client.RepliesWaiting() >= 1; }, Generous))
        continue;
      std::optional<TPortCounts> counts = ReadPortCounts(*client.TakeReply());
      if (counts) handled += counts->Requests;
    }
    return handled;
  }

  // Until the ports have handled no request for two seconds: what the peers
  // sent is handled, or they were cut off.
  static void WaitUntilRequestsSettle() {
    constexpr int SettledSeconds = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    // Each look is itself one request on each port.
    uint64_t last = RequestsHandled();
    for (int unchanged = 0; unchanged < SettledSeconds && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const uint64_t now = RequestsHandled();
      unchanged = now <= last + std::size(ServerPorts) ? unchanged + 1 : 0;
      last = now;
    }
  }

  void Figure(const std::string& attack, const std::string& text) {
    std::printf("figure: %s: %s (peak %zu MiB, now %zu MiB, %zu threads; load average %s)\n", attack.c_str(),
                text.c_str(), Status("VmHWM"), Status("VmRSS"), Status("Threads"), LoadAverage().c_str());
    std::fflush(stdout);
  }

  std::unique_ptr<TServerProcess> Server;
};

// A large last data reply resent on "RETRY" to many connections that never
// read is held once.
TEST_F(AttackTest, RetryAmplificationHoldsTheReplyOnce) {
  constexpr int Attackers = 20;
  constexpr int32_t PacketBits = 8 * 60 * MiB;
  Start();
  TChunkClient reader(InputPort);
  ASSERT_TRUE(reader.Send("WFREQ", {{"Hz", Int32Value(1000000)}}));
  ASSERT_TRUE(reader.Send("WBITS", {{"Bits", Int32Value(PacketBits)}}));
  ASSERT_TRUE(reader.Send("GOGO."));
  size_t replyBytes = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (!reader.Send("RREQA") || !WaitUntil([&] { return reader.RepliesWaiting() >= 1; }, Generous)) return true;
        replyBytes = reader.TakeReplyBytes().size();
        return replyBytes > 60 * MiB;
      },
      Generous));
  ASSERT_GT(replyBytes, 60 * MiB);

  std::vector<std::unique_ptr<TTestPeer>> attackers;
  const std::string retry = RequestBytes("RETRY");
  for (int index = 0; index < Attackers; ++index) {
    attackers.push_back(std::make_unique<TTestPeer>(InputPort, TTestPeer::TReading::DoNotRead));
    ASSERT_TRUE(attackers.back()->Send(retry));
  }
  const uint32_t slowest = SlowestAnswerMs(OtherInputPort, 5);
  EXPECT_LT(slowest, AnswerBoundMs);
  ExpectMemoryWithin("VmHWM", 512);
  Figure("RETRY of a " + std::to_string(replyBytes / MiB) + " MiB reply on " + std::to_string(Attackers) +
             " connections",
         "other port answered in at most " + std::to_string(slowest) + " ms");
  attackers.clear();
  ExpectWorking(InputPort);
}

// "RSTAT" answers are small: queued by the hundred thousand for peers that
// never read, each costs more than its bytes, which the server-wide bound
// counts too. The figure line shows what the server keeps once the peers
// are gone.
TEST_F(AttackTest, SmallRepliesToPeersThatNeverReadStayWithinTheServerBound) {
  constexpr int Attackers = 50;
  constexpr size_t RequestsEach = 100000;
  // The server's own pages, its threads' stacks and what its peers sent and
  // it has not yet handled come on top of the bound.
  constexpr size_t BeyondTheBoundMiB = 96;
  Start();
  const size_t before = Status("VmRSS");
  std::string requests;
  for (size_t index = 0; index < RequestsEach; ++index) requests += RequestBytes("RSTAT");
  std::vector<std::unique_ptr<TTestPeer>> attackers;
  for (int index = 0; index < Attackers; ++index) {
    attackers.push_back(std::make_unique<TTestPeer>(ServerPorts[index % 4], TTestPeer::TReading::DoNotRead));
    attackers.back()->Send(requests);
  }
  const uint32_t slowest = SlowestAnswerMs(OtherInputPort, 5);
  EXPECT_LT(slowest, AnswerBoundMs);
  WaitUntilRequestsSettle();
  if (SmallAllocationsMeaningful) ExpectMemoryWithin("VmHWM", MaxServerQueuedSendBytes / MiB + BeyondTheBoundMiB);
  const size_t peak = Status("VmHWM");
  attackers.clear();
  for (uint16_t port : ServerPorts) ExpectWorking(port);
  // Time to free the connections that went, before "now" is read.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Figure(std::to_string(Attackers) + " connections sending " + std::to_string(RequestsEach) +
             " \"RSTAT\" each and never reading",
         "other port answered in at most " + std::to_string(slowest) + " ms; peak " + std::to_string(peak) +
             " MiB; " + std::to_string(before) + " MiB before");
}

// Packets written to an output port that does not stream stay queued only up
// to the byte bound, also after their writer left.
TEST_F(AttackTest, LargeWritesToAnIdleOutputStayWithinTheQueueBound) {
  constexpr size_t Writes = 5;
  Start();
  {
    TChunkClient writer(OutputPort);
    const std::string request = RequestBytes("WDATA", {}, std::string(MaxChunkBodyLength - 64, 'w'));
    // One at a time, as a client that waits for each answer writes.
    for (size_t index = 0; index < Writes; ++index) {
      ASSERT_TRUE(writer.SendRaw(request));
      ASSERT_TRUE(WaitUntil([&] { return writer.RepliesWaiting() >= index + 1; }, Generous));
    }
  }
  const uint32_t slowest = SlowestAnswerMs(InputPort, 5);
  EXPECT_LT(slowest, AnswerBoundMs);
  ExpectMemoryWithin("VmRSS", MaxQueuedOutputBytes / MiB + 64 + AddressShadowMiB(MaxQueuedOutputBytes / MiB));
  Figure(std::to_string(Writes) + " writes of 64 MiB to the idle output",
         "other port answered in at most " + std::to_string(slowest) + " ms; kept after the writer left");
  ExpectWorking(OutputPort);
}

// Clears on a streaming output port cost at most a transfer each, so the
// main thread, and with it every port, keeps answering.
TEST_F(AttackTest, ClearsOnAStreamingOutputLeaveTheOtherPortsAnswering) {
  constexpr int Clearers = 5;
  constexpr int ClearsEach = 6;
  Start();
  TChunkClient streamer(OutputPort);
  ASSERT_TRUE(streamer.Send("WFREQ", {{"Hz", Int32Value(1000)}}));
  ASSERT_TRUE(streamer.Send("GOGO."));
  ASSERT_TRUE(streamer.Send("WDATA", {}, std::string(22, 'x')));

  std::vector<std::unique_ptr<TTestPeer>> clearers;
  std::string clears;
  for (int index = 0; index < ClearsEach; ++index) clears += RequestBytes("CLEAR");
  for (int index = 0; index < Clearers; ++index) {
    clearers.push_back(std::make_unique<TTestPeer>(OutputPort, TTestPeer::TReading::DoNotRead));
    ASSERT_TRUE(clearers.back()->Send(clears));
  }
  const uint32_t slowest = SlowestAnswerMs(InputPort, 10);
  EXPECT_LT(slowest, AnswerBoundMs);
  Figure(std::to_string(Clearers * ClearsEach) + " clears from " + std::to_string(Clearers) +
             " connections on the streaming output",
         "other port answered in at most " + std::to_string(slowest) + " ms");
  clearers.clear();
  ExpectWorking(OutputPort);
  ASSERT_TRUE(streamer.Send("WDATA", {}, "y"));
  ASSERT_TRUE(WaitUntil([&] { return streamer.RepliesWaiting() >= 2; }, Generous));
}

// A request of millions of empty child chunks: 8 bytes each on the wire,
// far more each in memory.
std::string ChildChunkBomb() {
  const uint32_t children = (MaxChunkBodyLength - 8) / ChunkPrefixSize;
  std::string bytes;
  bytes.reserve(ChunkPrefixSize + MaxChunkBodyLength);
  auto word = [&bytes](uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
  };
  word(PackTag("OKOK?", true, false));
  word(8 + children * ChunkPrefixSize);
  word(4 + children * ChunkPrefixSize);
  word(children);
  const uint32_t child = PackTag("KID..", false, false);
  for (uint32_t index = 0; index < children; ++index) {
    word(child);
    word(0);
  }
  return bytes;
}

TEST_F(AttackTest, ARequestOfMillionsOfChildChunksIsDroppedCheaply) {
  constexpr int Attackers = 2;
  Start();
  const std::string bomb = ChildChunkBomb() + RequestBytes("OKOK?");
  std::vector<std::unique_ptr<TChunkClient>> attackers;
  for (int index = 0; index < Attackers; ++index) {
    attackers.push_back(std::make_unique<TChunkClient>(InputPort));
    ASSERT_TRUE(attackers.back()->SendRaw(bomb));
  }
  const uint32_t slowest = SlowestAnswerMs(OtherInputPort, 5);
  EXPECT_LT(slowest, AnswerBoundMs);
  // The bomb gets no answer; the request behind it does.
  for (auto& attacker : attackers) {
    ASSERT_TRUE(WaitUntil([&] { return attacker->RepliesWaiting() >= 1; }, Generous));
    EXPECT_EQ(attacker->TakeReply()->Tag(), "OKOK.");
  }
  ExpectMemoryWithin("VmHWM", 768);
  Figure(std::to_string(Attackers) + " requests of " + std::to_string((MaxChunkBodyLength - 8) / ChunkPrefixSize) +
             " empty children",
         "other port answered in at most " + std::to_string(slowest) + " ms");
}

TEST_F(AttackTest, ANegativeClockLeavesThePortInService) {
  Start();
  TChunkClient client(InputPort);
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(-1)}}));
  ASSERT_TRUE(client.Send("RREQL"));
  ASSERT_TRUE(WaitUntil([&] { return client.RepliesWaiting() >= 1; }, Generous));
  EXPECT_EQ(client.TakeReply()->Tag(), "RDATA");
  ExpectWorking(InputPort);
}

// Out of descriptors, the accept thread waits and tries again instead of
// ending: the port takes connections again once some are given back.
TEST_F(AttackTest, RunningOutOfDescriptorsLeavesThePortListening) {
#if defined(ZELNOR_SERVER_CHECKS_VPTR)
  // The vptr check tests that an object's memory is readable with pipe(),
  // and the runtime reads its options and suppressions only at its first
  // report. With no descriptor left, both fail: a valid object (the state
  // of the thread started for the last connection accepted) is reported as
  // having an invalid vptr, the server dies, and no suppression can be read
  // to say otherwise. The plain build runs this test.
  GTEST_SKIP() << "the undefined-behaviour sanitizer's vptr check reports valid objects once descriptors run out";
#endif
  constexpr int Flood = 40;
  Start();
  const rlimit tight{static_cast<rlim_t>(CountOpenDescriptorsOf(Server->Pid()) + 8), 4096};
  ASSERT_EQ(prlimit(Server->Pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  {
    std::vector<std::unique_ptr<TTestPeer>> flood;
    for (int index = 0; index < Flood; ++index)
      flood.push_back(std::make_unique<TTestPeer>(InputPort, TTestPeer::TReading::DoNotRead));
    // Long enough for the accept thread to meet the limit several times.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * AcceptRetryWaitMs));
  }
  ExpectWorking(InputPort);
  ExpectWorking(OtherInputPort);
  EXPECT_EQ(Server->Errors().find("not listening"), std::string::npos) << Server->Errors();
  Figure(std::to_string(Flood) + " connections against a limit of " + std::to_string(tight.rlim_cur) +
             " descriptors",
         "the port kept listening");
}

// Connections past the bound are closed as they come, so idle ones cannot
// make the server take thread after thread.
TEST_F(AttackTest, ConnectionsPastTheBoundAreClosedAtOnce) {
  constexpr size_t Bound = 64;
  constexpr size_t Flood = 100;
  Start({"--headless", "--max-connections", std::to_string(Bound)});
  const size_t threadsBefore = Status("Threads");
  std::vector<std::unique_ptr<TTestPeer>> flood;
  for (size_t index = 0; index < Flood; ++index)
    flood.push_back(std::make_unique<TTestPeer>(ServerPorts[index % 4]));
  const auto closedCount = [&] {
    return static_cast<size_t>(
        std::count_if(flood.begin(), flood.end(), [](auto& peer) { return peer->PeerClosed(); }));
  };
  // The server may still hold the connections that told the test its ports
  // listen, until it frees them.
  ASSERT_TRUE(WaitUntil([&] { return closedCount() >= Flood - Bound; }, Generous)) << closedCount();
  EXPECT_LE(closedCount(), Flood - Bound + std::size(ServerPorts));
  EXPECT_LE(Status("Threads"), threadsBefore + 2 * Bound);
  Figure(std::to_string(Flood) + " idle connections against a bound of " + std::to_string(Bound),
         std::to_string(closedCount()) + " closed at once");
  flood.clear();
  // Slots come back as the server frees the closed connections.
  for (uint16_t port : ServerPorts) EXPECT_TRUE(WaitUntil([&] { return Answers(port, 1000); }, Generous)) << port;
}

}  // namespace
