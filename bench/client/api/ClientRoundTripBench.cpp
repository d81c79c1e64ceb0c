// OVX_GetLatestPacketAndDiscard round trips through the library against the
// real server program, next to a raw blocking TCP ping-pong of the same
// message sizes and to the library against that raw server (the library's own
// share), each server in a process of its own; and configuration calls
// alternating with data calls, which must not stall. Run as users run, at
// normal priority, with everything on one core and then unpinned:
//   taskset -c 0 build/bench/bench_client_api --benchmark_repetitions=5
//   build/bench/bench_client_api --benchmark_repetitions=5
// Each round trip case also counts the context switches per call of the
// client process and of its server (cs_client, cs_server). The program runs
// itself in a network namespace of its own (where one can be made), so that
// the server's fixed ports are free. The last lines give the library round
// trips as multiples of the raw one.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KavZelnor.h"
#include "ServerProcess.h"
#include "support/ContextSwitches.h"
#include "support/ForkedServer.h"
#include "support/MedianTimes.h"
#include "support/RawPingPong.h"
#include "chunks/DIFFChunks.h"
#include "platform/Socket.h"

using namespace zelnor;

namespace {

constexpr uint32_t StartTimeoutMs = 30000;
// The TCP port of input port 0, which OVX_Connect(host, 1, 0) reaches.
constexpr uint16_t InputPort0 = 60688;
// A pair of calls this slow counts as a stall: a request held back until the
// server's delayed acknowledgement (at least 40 ms) comes. Scheduling delays
// on a busy machine rarely reach it, while such stalls hit every pair.
constexpr double StallMs = 35.0;

std::string Serialised(std::string_view tag) {
  TDIFFChunk chunk;
  chunk.SetTag(tag);
  return chunk.SaveToString();
}

// What one "RREQL" round trip moves when the queue is empty (the server's
// clock is off): the request, and "RDATA" without headers or payload.
const std::string Request = Serialised("RREQL");
const std::string Reply = Serialised("RDATA");

// A blocking server in a child process answering each request with the
// reply, for one client, on a free port or the given one.
class TRawServer {
public:
  explicit TRawServer(uint16_t port = 0)
      : FChild([port](int portPipe) {
          TSocket listener;
          uint16_t bound = listener.Listen(port, 1) == ErrorSuccess ? listener.LocalPort() : 0;
          if (write(portPipe, &bound, sizeof bound) == sizeof bound && bound != 0) ServeRawPingPong(listener, Request.size(), Reply);
        }) {}
  uint16_t Port() const { return FChild.Port(); }
  pid_t Pid() const { return FChild.Pid(); }

private:
  TForkedServer FChild;
};

void BM_RawPingPong(benchmark::State& state) {
  TRawServer server;
  TSocket client;
  if (server.Port() == 0 || client.Connect(LoopbackAddress(), server.Port()) != ErrorSuccess) {
    state.SkipWithError("raw server did not start");
    return;
  }
  client.SetNoDelay();
  std::string reply;
  TContextSwitchMeter switches(server.Pid());
  for (auto _ : state) {
    if (client.SendAll(Request.data(), Request.size()) != Request.size() ||
        !ReceiveExactly(client, reply, Reply.size())) {
      state.SkipWithError("connection failed");
      break;
    }
  }
  switches.Report(state);
  client.Close();
}

// The server program on the default simulated devices and a handle on input
// port 0, whose clock is off, so that every reply is the empty "RDATA".
class TServerAndHandle {
public:
  TServerAndHandle() : FServer({"--headless"}, {{"KAVUSB_SIM", std::nullopt}}) {
    if (FServer.Started() && FServer.WaitForPorts(StartTimeoutMs)) FHandle = OVX_Connect("127.0.0.1", 1, 0);
  }
  ~TServerAndHandle() {
    if (FHandle != nullptr) OVX_Close(FHandle);
  }
  OVX_HANDLE Handle() const { return FHandle; }
  pid_t Pid() const { return FServer.Pid(); }

private:
  TServerProcess FServer;
  OVX_HANDLE FHandle = nullptr;
};

bool GetLatest(OVX_HANDLE handle) {
  unsigned char stamp[8];
  unsigned char packet[64];
  int32_t stampLen = sizeof stamp;
  int32_t packetLen = sizeof packet;
  return OVX_GetLatestPacketAndDiscard(handle, &stampLen, stamp, &packetLen, packet) == OVX_ERROR_SUCCESS;
}

void BM_LibraryGetLatest(benchmark::State& state) {
  TServerAndHandle server;
  if (server.Handle() == nullptr) {
    state.SkipWithError("server did not start or the fixed port is taken");
    return;
  }
  TContextSwitchMeter switches(server.Pid());
  for (auto _ : state) {
    if (!GetLatest(server.Handle())) {
      state.SkipWithError("data call failed");
      break;
    }
  }
  switches.Report(state);
}

// The library against the raw server on input port 0's number: what the
// library's own threads add to a round trip.
void BM_LibraryAgainstRaw(benchmark::State& state) {
  TRawServer server(InputPort0);
  OVX_HANDLE handle = server.Port() != 0 ? OVX_Connect("127.0.0.1", 1, 0) : nullptr;
  if (handle == nullptr) {
    state.SkipWithError("raw server did not start or the fixed port is taken");
    return;
  }
  TContextSwitchMeter switches(server.Pid());
  for (auto _ : state) {
    if (!GetLatest(handle)) {
      state.SkipWithError("data call failed");
      break;
    }
  }
  switches.Report(state);
  OVX_Close(handle);
}

// A configuration request queued right before each data request: the two go
// out back to back, which without TCP_NODELAY waits for a delayed ACK.
void BM_ConfigThenData(benchmark::State& state) {
  TServerAndHandle server;
  if (server.Handle() == nullptr) {
    state.SkipWithError("server did not start or the fixed port is taken");
    return;
  }
  double slowestMs = 0;
  int64_t stalls = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (OVX_SetFreq(server.Handle(), 0) != OVX_ERROR_SUCCESS || !GetLatest(server.Handle())) {
      state.SkipWithError("call failed");
      break;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    slowestMs = std::max(slowestMs, ms);
    if (ms >= StallMs) ++stalls;
  }
  state.counters["slowest_ms"] = slowestMs;
  state.counters["stalls"] = static_cast<double>(stalls);
}

// Prints the library round trip as a multiple of the raw one, measured in
// this same run (the medians when repeated).
class TRatioReporter : public TMedianTimesReporter {
public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto raw = TimesOf("BM_RawPingPong");
    if (raw.empty()) return;
    for (const auto& [name, server] : {std::pair{"BM_LibraryGetLatest", "the server program"},
                                       std::pair{"BM_LibraryAgainstRaw", "the raw server"}})
      for (const auto& [arguments, time] : TimesOf(name))
        std::printf("round trip ratio library/raw, request/reply bytes %zu/%zu, library against %s: %.2f\n",
                    Request.size(), Reply.size(), server, time / raw.begin()->second);
  }
};

// Runs this program again inside a network namespace of its own, once.
void EnterOwnNetNamespace(char** argv) {
  if (std::getenv("ZELNOR_NETNS") != nullptr || std::getenv("ZELNOR_NETNS_TRIED") != nullptr) return;
  setenv("ZELNOR_NETNS_TRIED", "1", 1);
  std::vector<char*> arguments = {const_cast<char*>("/bin/sh"), const_cast<char*>(IN_NETNS_SCRIPT)};
  for (char** argument = argv; *argument != nullptr; ++argument) arguments.push_back(*argument);
  arguments.push_back(nullptr);
  execv("/bin/sh", arguments.data());
}

}  // namespace

int main(int argc, char** argv) {
  EnterOwnNetNamespace(argv);
  benchmark::Initialize(&argc, argv);
  // Raw and library runs follow each other, so that a change in the
  // machine's load between them distorts their ratio as little as possible.
  benchmark::RegisterBenchmark("BM_RawPingPong", BM_RawPingPong)->UseRealTime();
  benchmark::RegisterBenchmark("BM_LibraryGetLatest", BM_LibraryGetLatest)->UseRealTime();
  benchmark::RegisterBenchmark("BM_LibraryAgainstRaw", BM_LibraryAgainstRaw)->UseRealTime();
  benchmark::RegisterBenchmark("BM_ConfigThenData", BM_ConfigThenData)->UseRealTime();
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
