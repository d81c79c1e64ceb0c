// One request/reply round trip through the server transport (receive thread,
// hand-off to the main thread, reply queued from the idle step, send thread)
// next to a raw blocking TCP ping-pong of the same sizes, each server in a
// process of its own. Run as users run, at normal priority, with everything
// on one core and then unpinned:
//   taskset -c 0 build/bench/bench_server_transport --benchmark_repetitions=5
//   build/bench/bench_server_transport --benchmark_repetitions=5
// Each case also counts the context switches per round trip of the client
// process and of the server's (cs_client, cs_server). The last lines give
// each transport round trip as a multiple of the raw one.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "chunks/DIFFChunks.h"
#include "platform/PlainMainLoop.h"
#include "platform/Socket.h"
#include "server/transport/DServerSocks.h"
#include "support/ContextSwitches.h"
#include "support/ForkedServer.h"
#include "support/MedianTimes.h"
#include "support/RawPingPong.h"

using namespace zelnor;

namespace {

// A framed message of the given total size (at least 8 bytes): tag, body
// length, body.
std::string Message(size_t size) {
  std::string message = "BENC";
  uint32_t body = static_cast<uint32_t>(size - 8);
  for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<char>((body >> shift) & 0xFF));
  return message + std::string(size - 8, 'b');
}

// Serves as a port server does: the data event moves the bytes to the
// client's buffer and wakes the loop; the idle step cuts one request and
// queues the reply.
void ServeTransport(uint16_t& port, int portPipe, size_t replySize) {
  TPlainMainLoop loop;
  TDSSServerClient* client = nullptr;
  std::string buffer;
  bool pending = false;
  std::string reply = Message(replySize);
  {
    TDServerSock server(loop);
    server.OnRead = [&](TDServerSock&, TDSSServerClient& connection) {
      client = &connection;
      buffer += connection.TakeReceived();
      pending = true;
      loop.WakeUp();
    };
    server.OnDisconnect = [&](TDServerSock&, TDSSServerClient&) { loop.Quit(); };
    loop.SetIdleHandler([&](bool& done) {
      if (!pending) return;
      pending = false;
      const std::string request = SplitChunk(buffer);
      if (request.empty()) return;
      client->Send(reply);
      client->Handled(request.size(), 0);
      pending = true;
      done = false;
    });
    server.SetPort(0);
    server.StartListening();
    while ((port = server.ListeningPort()) == 0) usleep(100);
    if (write(portPipe, &port, sizeof port) != sizeof port) return;
    loop.Run();
  }
}

enum class TServerKind { Raw, Transport };

// A server in a child process, serving one client until it disconnects.
class TChildServer {
public:
  TChildServer(TServerKind kind, size_t requestSize, size_t replySize)
      : FChild([=](int portPipe) {
          uint16_t port = 0;
          if (kind == TServerKind::Raw) {
            TSocket listener;
            listener.Listen(0, MaxListenBacklog);
            port = listener.LocalPort();
            if (write(portPipe, &port, sizeof port) == sizeof port) ServeRawPingPong(listener, requestSize, Message(replySize));
          } else {
            ServeTransport(port, portPipe, replySize);
          }
        }) {}

  uint16_t Port() const { return FChild.Port(); }
  pid_t Pid() const { return FChild.Pid(); }

private:
  TForkedServer FChild;
};

void RoundTrips(benchmark::State& state, TServerKind kind) {
  size_t requestSize = static_cast<size_t>(state.range(0));
  size_t replySize = static_cast<size_t>(state.range(1));
  TChildServer server(kind, requestSize, replySize);
  TSocket client;
  if (server.Port() == 0 || client.Connect(LoopbackAddress(), server.Port()) != ErrorSuccess) {
    state.SkipWithError("server did not start");
    return;
  }
  client.SetNoDelay();
  std::string request = Message(requestSize);
  std::string reply;
  TContextSwitchMeter switches(server.Pid());
  for (auto _ : state) {
    if (client.SendAll(request.data(), request.size()) != request.size() ||
        !ReceiveExactly(client, reply, replySize)) {
      state.SkipWithError("connection failed");
      break;
    }
  }
  switches.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (requestSize + replySize)));
  client.Close();
}

void BM_RawPingPong(benchmark::State& state) {
  RoundTrips(state, TServerKind::Raw);
}

void BM_TransportRoundTrip(benchmark::State& state) {
  RoundTrips(state, TServerKind::Transport);
}

// Raw and transport runs of one size follow each other, so that a change in
// the machine's load between them distorts their ratio as little as possible.
void RegisterInPairs() {
  const std::vector<std::vector<int64_t>> sizes = {{16, 64}, {16, 1024}, {16, 16384}};
  for (const auto& requestAndReply : sizes) {
    benchmark::RegisterBenchmark("BM_RawPingPong", BM_RawPingPong)->Args(requestAndReply)->UseRealTime();
    benchmark::RegisterBenchmark("BM_TransportRoundTrip", BM_TransportRoundTrip)->Args(requestAndReply)->UseRealTime();
  }
}

// Prints each transport round trip as a multiple of the raw one of the same
// sizes, measured in this same run.
class TRatioReporter : public TMedianTimesReporter {
public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto raw = TimesOf("BM_RawPingPong");
    for (const auto& [sizes, transport] : TimesOf("BM_TransportRoundTrip"))
      if (raw.count(sizes) != 0)
        std::printf("round trip ratio transport/raw, request/reply bytes %s: %.2f\n", sizes.c_str(),
                    transport / raw.at(sizes));
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterInPairs();
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
