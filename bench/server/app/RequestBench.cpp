// "RREQL" and "RREQ?" round trips (the newest and the oldest packet, both on
// an empty queue) against the real server program on loopback, from 1, 4
// and 32 concurrent clients, next to a raw TCP ping-pong (a one-thread epoll
// echo server) and to redis-server answering PING, all driven by the same
// one-thread load generator (each connection keeps one request in flight)
// and measured in the same run; redis-benchmark's own figures for PING are
// reported too. The pipelined rows keep PipelineDepth requests in flight on
// each of 1 and 50 connections ("RSTAT" and "RREQL"), beside redis-benchmark
// pipelining PING as deep on 50: fair turns mean that 50 connections
// together get at least what one gets. The program runs itself in a network namespace of its own
// (tests/support/in-netns.sh) so that the server's fixed ports are free.
//   bash bench/server/app/request-bench.sh    (installs redis when missing)
// The last lines compare the server's requests per second with redis's.
// ZELNOR_SERVER names another server program to measure instead of this
// build's (compare-servers.sh uses it to measure two builds in turns).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OwnNetNamespace.h"
#include "chunks/DIFFChunks.h"
#include "protocol/Tags.h"

// TChild copies this inherited environment into every spawned program before appending its own
// entries.
extern char** environ;

using namespace zelnor;

namespace {

using TClock = std::chrono::steady_clock;

constexpr uint16_t ServerInputPort = 60688;
constexpr uint16_t EchoPort = 50001;
constexpr uint16_t RedisPort = 50002;
// One row of the first table per entry; PrintComparison walks this same list.
constexpr int ClientCounts[] = {1, 4, 32};
// Replies before WarmUp has passed are framed but not counted. Only those landing in the following
// Measured window give the rate and latencies.
constexpr auto WarmUp = std::chrono::milliseconds(300);
constexpr auto Measured = std::chrono::milliseconds(3000);
// redis-benchmark's -n is a total: 5000 × depth × max(clients, 4). For example, 1 client at depth
// 1 makes 20000 requests, and 50 clients at depth 16 make 4,000,000.
constexpr int RedisBenchmarkRequestsPerClient = 5000;
constexpr int PipelineDepth = 16;
constexpr int PipelinedClientCounts[] = {1, 50};

// The size of a whole reply at the front of the bytes, or 0 while it is not
// all in.
using TReplyFramer = std::function<size_t(const char* bytes, size_t size)>;

// A reply is whole once its prefix is in and the 32-bit length at offset 4 is covered. With a
// length L, it returns ChunkPrefixSize + L, or 0 while fewer bytes have arrived.
size_t ChunkFramer(const char* bytes, size_t size) {
  if (size < ChunkPrefixSize) return 0;
  size_t whole = ChunkPrefixSize + DecodeUInt32(std::string_view(bytes, size), 4);
  return size >= whole ? whole : 0;
}

// For replies of a length known in advance: the echo of the request itself, and redis's answer to
// PING.
TReplyFramer FixedFramer(size_t length) {
  return [length](const char*, size_t size) { return size >= length ? length : 0; };
}

std::string RequestBytes(std::string_view tag) {
  TDIFFChunk request;
  request.SetTag(tag);
  return request.SaveToString();
}

// Returns -1 when the socket or connect fails. TCP_NODELAY sends each small request at once rather
// than holding it back, and its result is not checked.
int ConnectLoopback(uint16_t port) {
  int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(descriptor);
    return -1;
  }
  int one = 1;
  setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return descriptor;
}

// Probes by connecting every 10 ms until the deadline. Each successful probe is closed at once, so
// the target sees one short connection.
bool WaitForPort(uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = TClock::now() + timeout;
  while (TClock::now() < deadline) {
    int descriptor = ConnectLoopback(port);
    if (descriptor >= 0) {
      close(descriptor);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct TLoadResult {
  double RequestsPerSecond = 0;
  double MedianUs = 0;
  double P99Us = 0;
};

// One connection of the load generator.
struct TLoadConnection {
  // Bytes read but not yet framed, so that a reply split across recv calls is completed on a later
  // wakeup.
  int Descriptor = -1;
  std::string Received;
  // When each request in flight was sent, oldest first.
  std::deque<TClock::time_point> Sent;
};

// Keeps `clients` connections busy with `depth` requests each in flight, on
// the calling thread, and measures the replies that complete in the
// measured window after a warm-up.
std::optional<TLoadResult> RunLoad(uint16_t port, int clients, const std::string& request,
                                   const TReplyFramer& framer, int depth = 1) {
  // Everything runs on the calling thread. `ready` turns false on any failed setup, short send,
  // closed connection or second without events, and the run then yields no result.
  int poller = epoll_create1(EPOLL_CLOEXEC);
  std::vector<TLoadConnection> connections(static_cast<size_t>(clients));
  bool ready = poller >= 0;
  for (size_t index = 0; ready && index < connections.size(); ++index) {
    connections[index].Descriptor = ConnectLoopback(port);
    // The event carries the connection's index, so a wakeup maps straight back to its entry in
    // `connections`.
    epoll_event event{.events = EPOLLIN, .data = {.u64 = index}};
    ready = connections[index].Descriptor >= 0 &&
            epoll_ctl(poller, EPOLL_CTL_ADD, connections[index].Descriptor, &event) == 0;
  }
  std::vector<uint32_t> latenciesNs;
  // Reserving about a million latencies keeps reallocations out of the measurement in most runs;
  // pushing past that still works.
  latenciesNs.reserve(1 << 20);
  uint64_t completed = 0;
  auto start = TClock::now();
  auto measureFrom = start + WarmUp;
  auto measureUntil = measureFrom + Measured;
  std::string burst;
  // Depth copies of the request go out in a single send. Sent gets as many equal timestamps, one
  // per request in flight.
  for (int each = 0; each < depth; ++each) burst += request;
  for (auto& connection : connections) {
    if (!ready) break;
    connection.Sent.assign(static_cast<size_t>(depth), TClock::now());
    ready = send(connection.Descriptor, burst.data(), burst.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(burst.size());
  }
  char block[65536];
  epoll_event events[64];
  while (ready) {
    // The 1000 ms timeout ends the run when a target stops answering, instead of waiting forever.
    int count = epoll_wait(poller, events, 64, 1000);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ready = false;
      break;
    }
    auto now = TClock::now();
    // Stops at the first wakeup after the window. Requests still in flight are never read, and
    // their connections are just closed.
    if (now >= measureUntil) break;
    for (int each = 0; each < count && ready; ++each) {
      TLoadConnection& connection = connections[events[each].data.u64];
      ssize_t got = recv(connection.Descriptor, block, sizeof block, 0);
      if (got <= 0) {
        ready = false;
        break;
      }
      connection.Received.append(block, static_cast<size_t>(got));
      size_t replies = 0;
      size_t consumed = 0;
      // Frames every whole reply the buffer holds. Each reply is matched to the oldest send time,
      // since one connection answers in order. All replies in one wakeup share `now`, and a
      // latency is clamped to UINT32_MAX ns, about 4.3 s.
      for (size_t whole; (whole = framer(connection.Received.data() + consumed,
                                          connection.Received.size() - consumed)) != 0;) {
        consumed += whole;
        ++replies;
        if (now >= measureFrom) {
          ++completed;
          latenciesNs.push_back(static_cast<uint32_t>(std::min<int64_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(now - connection.Sent.front()).count(),
              UINT32_MAX)));
        }
        // The send time is dropped even during warm-up, so later replies still pair with their own
        // requests.
        connection.Sent.pop_front();
      }
      // Only part of a reply is in: keep the bytes and wait for more before sending anything.
      if (replies == 0) continue;
      connection.Received.erase(0, consumed);
      std::string next;
      // One new request per completed reply keeps exactly `depth` in flight on this connection,
      // all sent together.
      for (size_t each = 0; each < replies; ++each) next += request;
      connection.Sent.insert(connection.Sent.end(), replies, TClock::now());
      ready = send(connection.Descriptor, next.data(), next.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(next.size());
    }
  }
  for (auto& connection : connections)
    if (connection.Descriptor >= 0) close(connection.Descriptor);
  if (poller >= 0) close(poller);
  // No result when anything failed or no reply landed inside the window.
  if (!ready || latenciesNs.empty()) return std::nullopt;
  std::sort(latenciesNs.begin(), latenciesNs.end());
  // Picks index floor(fraction × (n − 1)) of the sorted latencies. With 1001 samples, p99 is
  // element 990 and the median is element 500.
  auto percentile = [&](double fraction) {
    return latenciesNs[static_cast<size_t>(fraction * static_cast<double>(latenciesNs.size() - 1))] / 1000.0;
  };
  // Divides by the nominal Measured span, not by the time that actually passed.
  return TLoadResult{static_cast<double>(completed) / std::chrono::duration<double>(Measured).count(),
                     percentile(0.5), percentile(0.99)};
}

// The best a TCP request/reply can do here: one thread, epoll, each message
// answered with itself.
class TEchoServer {
public:
  // If bind or listen fails, no thread starts. RunLoad then cannot connect, and Report skips the
  // case. SO_REUSEADDR lets the port be bound again while old connections linger.
  explicit TEchoServer(uint16_t port) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(FListener, 64) != 0)
      return;
    FThread = std::thread([this] { Serve(); });
  }
  // Serve notices FStop within its 100 ms poll timeout. It is joined before the listener is
  // closed, because it still polls that descriptor.
  ~TEchoServer() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    close(FListener);
  }

private:
  void Serve() {
    int poller = epoll_create1(EPOLL_CLOEXEC);
    epoll_event listening{.events = EPOLLIN, .data = {.fd = FListener}};
    epoll_ctl(poller, EPOLL_CTL_ADD, FListener, &listening);
    std::vector<int> accepted;
    char block[65536];
    epoll_event events[64];
    while (!FStop) {
      int count = epoll_wait(poller, events, 64, 100);
      for (int each = 0; each < count; ++each) {
        int descriptor = events[each].data.fd;
        if (descriptor == FListener) {
          int connection = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
          if (connection < 0) continue;
          int one = 1;
          setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event event{.events = EPOLLIN, .data = {.fd = connection}};
          epoll_ctl(poller, EPOLL_CTL_ADD, connection, &event);
          accepted.push_back(connection);
          continue;
        }
        // Echoes exactly what one recv returned, so the client sees its own bytes back.
        ssize_t got = recv(descriptor, block, sizeof block, 0);
        if (got <= 0) {
          // A closed peer only leaves the poll set. Its descriptor stays in `accepted` and is
          // closed when Serve ends.
          epoll_ctl(poller, EPOLL_CTL_DEL, descriptor, nullptr);
          continue;
        }
        send(descriptor, block, static_cast<size_t>(got), MSG_NOSIGNAL);
      }
    }
    for (int connection : accepted) close(connection);
    close(poller);
  }

  int FListener = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A child process, ended with SIGTERM and waited for when the object goes.
class TChild {
public:
  // The command is copied because posix_spawnp wants mutable strings. The child gets this
  // process's environment with `environment`'s pairs appended after it. posix_spawnp searches PATH
  // for argv[0].
  TChild(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> strings = command;
    std::vector<char*> argv;
    for (auto& each : strings) argv.push_back(each.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) envStrings.emplace_back(*entry);
    for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& each : envStrings) envp.push_back(each.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&FPid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) FPid = -1;
  }
  // Skips a child that never started. Otherwise it sends SIGTERM and blocks until the child has
  // exited.
  ~TChild() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status;
    waitpid(FPid, &status, 0);
  }
  bool Started() const { return FPid > 0; }

private:
  pid_t FPid = -1;
};

// True when the shell's `command -v` finds the name, that is, when it exits with 0.
bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// redis-benchmark's PING figures at this concurrency and pipeline depth:
// requests per second, median and 99th percentile in microseconds.
std::optional<TLoadResult> RedisBenchmark(int clients, int depth = 1) {
  std::string command = "redis-benchmark -p " + std::to_string(RedisPort) + " -c " + std::to_string(clients) +
                        " -P " + std::to_string(depth) +
                        " -n " + std::to_string(RedisBenchmarkRequestsPerClient * depth * std::max(clients, 4)) +
                        " -t ping_mbulk --csv 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char line[512];
  std::optional<TLoadResult> result;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    double rps, average, minimum, p50, p95, p99, maximum;
    // Takes the CSV line for PING_MBULK with its seven figures. Its latencies, in milliseconds,
    // become microseconds. The last matching line wins, and there is no result when none matches.
    if (std::sscanf(line, "\"PING_MBULK\",\"%lf\",\"%lf\",\"%lf\",\"%lf\",\"%lf\",\"%lf\",\"%lf\"", &rps, &average,
                    &minimum, &p50, &p95, &p99, &maximum) == 7)
      result = TLoadResult{rps, p50 * 1000.0, p99 * 1000.0};
  }
  pclose(pipe);
  return result;
}

// Keyed by target and client count. Report fills it during the runs, and the print functions read
// it afterwards.
std::map<std::pair<std::string, int>, TLoadResult> Results;

// ZELNOR_SERVER when set and non-empty, otherwise the build's own server path.
const char* ServerProgram() {
  const char* other = std::getenv("ZELNOR_SERVER");
  return other != nullptr && *other != '\0' ? other : ZELNOR_SERVER_PATH;
}

void Report(benchmark::State& state, const std::string& target, int clients,
            const std::function<std::optional<TLoadResult>()>& measure) {
  std::optional<TLoadResult> result;
  // With Iterations(1) the body runs once. Its whole warm-up and window fall inside the timed
  // loop.
  for (auto _ : state) result = measure();
  if (!result) {
    state.SkipWithError("no measurement (target not reachable)");
    return;
  }
  // A later run of the same target and count replaces the earlier entry.
  Results[{target, clients}] = *result;
  state.counters["req_per_s"] = result->RequestsPerSecond;
  state.counters["median_us"] = result->MedianUs;
  state.counters["p99_us"] = result->P99Us;
}

// One measurement of a target at a client count, run once as a benchmark
// named "<name>/clients:<count>".
void RegisterLoad(const std::string& name, const std::string& target, int clients,
                  const std::function<std::optional<TLoadResult>()>& measure) {
  // The name passes through c_str(), so the registered name is valid when registration happens.
  benchmark::RegisterBenchmark((name + "/clients:" + std::to_string(clients)).c_str(),
                               [=](benchmark::State& state) { Report(state, target, clients, measure); })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

// One row's cells: each target's requests per second with its median and
// 99th-percentile latency, or "-" where it did not run.
void PrintCells(std::initializer_list<const char*> targets, int clients) {
  for (const char* target : targets) {
    auto found = Results.find({target, clients});
    // Stays "-" for a target that was skipped or never registered, such as redis when it is not
    // installed.
    char cell[64] = "-";
    if (found != Results.end())
      std::snprintf(cell, sizeof cell, "%.0f (%.0f / %.0f)", found->second.RequestsPerSecond, found->second.MedianUs,
                    found->second.P99Us);
    std::printf(" %-26s", cell);
  }
}

void PrintComparison() {
  std::printf("\nrequests per second (median / p99 latency in us)\n");
  std::printf("%-8s %-26s %-26s %-26s %-26s %-26s %s\n", "clients", "server RREQL", "server RREQ?", "raw TCP echo",
              "redis PING", "redis-benchmark PING", "server/redis");
  for (int clients : ClientCounts) {
    std::printf("%-8d", clients);
    PrintCells({"Server", "ServerOldest", "RawEcho", "Redis", "RedisBenchmark"}, clients);
    auto server = Results.find({"Server", clients});
    auto redis = Results.find({"Redis", clients});
    // The ratio appears only when both the server and redis produced a result at this count.
    if (server != Results.end() && redis != Results.end())
      std::printf(" %.2f", server->second.RequestsPerSecond / redis->second.RequestsPerSecond);
    std::printf("\n");
  }
}

void PrintPipelinedComparison() {
  std::printf("\npipelined, %d requests in flight per connection: requests per second (median / p99 latency in us)\n",
              PipelineDepth);
  std::printf("%-8s %-26s %-26s %s\n", "clients", "server RSTAT", "server RREQL", "redis-benchmark PING");
  for (int clients : PipelinedClientCounts) {
    std::printf("%-8d", clients);
    PrintCells({"ServerStatusPipelined", "ServerPipelined", "RedisBenchmarkPipelined"}, clients);
    std::printf("\n");
  }
  // Checks how fair the turns are: 50 pipelining connections should together reach at least what
  // one alone gets.
  auto one = Results.find({"ServerStatusPipelined", 1});
  auto fifty = Results.find({"ServerStatusPipelined", 50});
  if (one != Results.end() && fifty != Results.end())
    std::printf("50 pipelining connections / 1 (RSTAT): %.2f\n",
                fifty->second.RequestsPerSecond / one->second.RequestsPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  // Past this line the program is already the copy running inside its own namespace.
  if (!RunInOwnNetNamespace(argc, argv)) return 1;
  benchmark::Initialize(&argc, argv);

  // The server starts before any case is registered. TChild's destructor stops it when main
  // returns, including on the early returns below.
  TChild server({ServerProgram(), "--headless"});
  if (!server.Started() || !WaitForPort(ServerInputPort, std::chrono::seconds(20))) {
    std::fprintf(stderr, "ZelnorServer did not start (another one on port %u?)\n", ServerInputPort);
    return 1;
  }
  TEchoServer echo(EchoPort);
  std::unique_ptr<TChild> redis;
  if (HaveProgram("redis-server")) {
    redis = std::make_unique<TChild>(std::vector<std::string>{"redis-server", "--port", std::to_string(RedisPort),
                                                              "--save", "", "--appendonly", "no", "--loglevel",
                                                              "warning", "--bind", "127.0.0.1"});
    // The result is ignored. If redis never listens, its cases fail to connect and are skipped.
    WaitForPort(RedisPort, std::chrono::seconds(20));
  } else {
    std::fprintf(stderr, "redis-server is not installed: bash bench/server/app/request-bench.sh installs it\n");
  }

  const std::string readLatest = RequestBytes("RREQL");
  const std::string readOldest = RequestBytes("RREQ?");
  // The echo carries a message as long as the server's request, so the raw row moves the same
  // bytes.
  const std::string echoMessage = readLatest;
  // PING as a one-element array of bulk strings.
  const std::string ping = "*1\r\n$4\r\nPING\r\n";
  const bool haveRedisBenchmark = HaveProgram("redis-benchmark");
  for (int clients : ClientCounts) {
    RegisterLoad("Server_RREQL", "Server", clients,
                 [=] { return RunLoad(ServerInputPort, clients, readLatest, ChunkFramer); });
    RegisterLoad("Server_RREQ?", "ServerOldest", clients,
                 [=] { return RunLoad(ServerInputPort, clients, readOldest, ChunkFramer); });
    RegisterLoad("RawEcho", "RawEcho", clients,
                 [=] { return RunLoad(EchoPort, clients, echoMessage, FixedFramer(echoMessage.size())); });
    if (redis) {
      RegisterLoad("Redis_PING", "Redis", clients,
                   [=] { return RunLoad(RedisPort, clients, ping, FixedFramer(7)); });
      if (haveRedisBenchmark)
        RegisterLoad("RedisBenchmark_PING", "RedisBenchmark", clients, [=] { return RedisBenchmark(clients); });
    }
  }
  // This request is what the pipelined rows labelled RSTAT send.
  const std::string askCounts = RequestBytes(protocol::Tags::AskCounts);
  for (int clients : PipelinedClientCounts) {
    RegisterLoad("Server_RSTAT_pipelined", "ServerStatusPipelined", clients,
                 [=] { return RunLoad(ServerInputPort, clients, askCounts, ChunkFramer, PipelineDepth); });
    RegisterLoad("Server_RREQL_pipelined", "ServerPipelined", clients,
                 [=] { return RunLoad(ServerInputPort, clients, readLatest, ChunkFramer, PipelineDepth); });
  }
  // The pipelined redis row runs at 50 connections only, matching the server's 50-connection rows.
  if (redis && haveRedisBenchmark)
    RegisterLoad("RedisBenchmark_PING_pipelined", "RedisBenchmarkPipelined", 50,
                 [] { return RedisBenchmark(50, PipelineDepth); });
  else
    std::fprintf(stderr, "redis-benchmark or redis-server missing: the pipelined redis row is left out\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The tables print after every case has finished. A skipped case shows as "-".
  PrintComparison();
  PrintPipelinedComparison();
  return 0;
}
