// Processor time the server program spends while its three input ports
// stream from the simulated devices, with a client on each port fetching all
// queued packets ("RREQA") every 20 ms. For each clock and block size: the
// server's processor time as a share of one core, the whole machine's busy
// share (all cores, this client included), the packets fetched per second
// and the gaps in the simulated packets' sequence numbers (packets lost
// anywhere: in the device FIFO, in capture or in the queue of 400), and the
// packets whose number goes back: a device FIFO that overflowed (a stream
// thread late by more than its 65536 samples, 1.6 ms at 40 MHz) joins the
// start of one packet to the rest of a later one.
// Where the server's time goes: its stream threads' share (per-thread
// processor times), within it the simulated devices' share (which they
// count themselves, as they run in the stream threads' calls), and the
// rest of the server's threads.
// The program runs itself in a network namespace of its own
// (tests/support/in-netns.sh) so that the server's fixed ports are free.
// ZELNOR_SERVER names another server program to measure (an earlier
// commit's, say); one whose threads are not named shows no stream share.
//   cmake --build --preset default --target bench_server_streamcpu
//   build/bench/bench_server_streamcpu
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OwnNetNamespace.h"
#include "ServerPeer.h"
#include "chunks/DIFFChunks.h"
#include "server/ports/StreamThreadName.h"
#include "sim/SimCpuMeter.h"

extern char** environ;

using namespace zelnor;

namespace {

using TClock = std::chrono::steady_clock;
using namespace bench;

constexpr uint16_t InputPorts[] = {60688, 60689, 60690};
constexpr auto WarmUp = std::chrono::milliseconds(1000);
constexpr auto Measured = std::chrono::milliseconds(5000);
constexpr auto FetchEvery = std::chrono::milliseconds(20);
constexpr auto ReplyTimeout = std::chrono::milliseconds(5000);
// The simulated inputs' default packets: 176 bits, 22 bytes.
constexpr size_t PacketBytes = 22;

pid_t ServerPid = -1;
// The simulated devices' processor time in nanoseconds, as they count it.
const std::atomic<uint64_t>* SimCpuNs = nullptr;

// User and system time from a /proc stat file, in seconds, and the name in
// its parentheses.
std::pair<double, std::string> StatCpuSeconds(const std::string& path) {
  std::ifstream stat(path);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {0.0, ""};
  // Fields after the parenthesised name; utime and stime are the 14th and 15th.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return {static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK)),
          text.substr(open + 1, close - open - 1)};
}

// User and system time of a process so far, in seconds.
double ProcessCpuSeconds(pid_t pid) { return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat").first; }

// User and system time so far of the process's stream threads, in seconds
// (threads that ended are not counted, so that a thread counts only while
// it lives through the measurement).
double StreamThreadsCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(tasks.c_str()), closedir);
  double seconds = 0.0;
  if (!directory) return seconds;
  while (const dirent* entry = readdir(directory.get())) {
    if (entry->d_name[0] == '.') continue;
    const auto [cpu, name] = StatCpuSeconds(tasks + "/" + entry->d_name + "/stat");
    if (name == StreamThreadName) seconds += cpu;
  }
  return seconds;
}

double SimCpuSeconds() { return SimCpuNs == nullptr ? 0.0 : static_cast<double>(SimCpuNs->load()) * 1e-9; }

// A file the simulated devices count their processor time into, mapped;
// none when it cannot be made.
const std::atomic<uint64_t>* MapSimCpuFile(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) return nullptr;
  void* mapping = MAP_FAILED;
  if (ftruncate(descriptor, sizeof(uint64_t)) == 0)
    mapping = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  close(descriptor);
  return mapping == MAP_FAILED ? nullptr : static_cast<const std::atomic<uint64_t>*>(mapping);
}

const char* ServerProgram() {
  const char* other = std::getenv("ZELNOR_SERVER");
  return other != nullptr && *other != '\0' ? other : ZELNOR_SERVER_PATH;
}

// Busy and total jiffies of all processors so far.
std::pair<unsigned long long, unsigned long long> MachineJiffies() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;
  unsigned long long value, total = 0, idle = 0;
  for (int index = 0; index < 8 && stat >> value; ++index) {
    total += value;
    if (index == 3 || index == 4) idle += value;  // idle, iowait
  }
  return {total - idle, total};
}

// Fetched packets and the gaps in their sequence numbers, per port.
struct TFetchCount {
  uint64_t Packets = 0;
  uint64_t Gaps = 0;
  uint64_t Backward = 0;
  std::optional<uint32_t> Last;
};

bool FetchAll(TConnection& connection, TFetchCount& count) {
  if (!connection.Send("RREQA")) return false;
  auto reply = connection.Receive();
  if (!reply || reply->Tag() != "RDATA") return false;
  const std::string& payload = reply->Payload();
  for (size_t at = 0; at + PacketBytes <= payload.size(); at += PacketBytes) {
    const uint32_t number = NumberOf(payload.data() + at);
    if (count.Last && number <= *count.Last)
      ++count.Backward;
    else if (count.Last)
      count.Gaps += number - *count.Last - 1;
    count.Last = number;
    ++count.Packets;
  }
  return true;
}

void StreamingCpu(benchmark::State& state) {
  const auto clockHz = static_cast<int32_t>(state.range(0));
  const auto blockBytes = static_cast<int32_t>(state.range(1));
  std::vector<std::unique_ptr<TConnection>> ports;
  for (uint16_t port : InputPorts) {
    ports.push_back(std::make_unique<TConnection>(port));
    TConnection& connection = *ports.back();
    if (!connection.Connected() || !connection.Send("WBKSZ", {{"Bytes", Int32Value(blockBytes)}}) ||
        !connection.Send("WFREQ", {{"Hz", Int32Value(clockHz)}}) || !connection.Send("GOCLR")) {
      state.SkipWithError("cannot start the input ports");
      return;
    }
  }
  std::array<TFetchCount, std::size(InputPorts)> counts{};
  auto fetchUntil = [&](TClock::time_point until) {
    while (TClock::now() < until) {
      for (size_t index = 0; index < ports.size(); ++index)
        if (!FetchAll(*ports[index], counts[index])) return false;
      std::this_thread::sleep_for(FetchEvery);
    }
    return true;
  };
  for (auto _ : state) {
    if (!fetchUntil(TClock::now() + WarmUp)) {
      state.SkipWithError("a fetch failed");
      return;
    }
    counts = {};
    const double cpuBefore = ProcessCpuSeconds(ServerPid);
    const double streamBefore = StreamThreadsCpuSeconds(ServerPid);
    const double simBefore = SimCpuSeconds();
    const auto machineBefore = MachineJiffies();
    const auto start = TClock::now();
    if (!fetchUntil(start + Measured)) {
      state.SkipWithError("a fetch failed");
      return;
    }
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    const double cpu = ProcessCpuSeconds(ServerPid) - cpuBefore;
    const double stream = StreamThreadsCpuSeconds(ServerPid) - streamBefore;
    const double sim = SimCpuSeconds() - simBefore;
    const auto machineAfter = MachineJiffies();
    state.SetIterationTime(seconds);

    uint64_t packets = 0, gaps = 0, backward = 0;
    for (const TFetchCount& count : counts) {
      packets += count.Packets;
      gaps += count.Gaps;
      backward += count.Backward;
    }
    state.counters["server_cpu_pct_of_core"] = 100.0 * cpu / seconds;
    state.counters["stream_threads_pct"] = 100.0 * stream / seconds;
    state.counters["sim_devices_pct"] = 100.0 * sim / seconds;
    state.counters["stream_less_sim_pct"] = 100.0 * (stream - sim) / seconds;
    state.counters["other_threads_pct"] = 100.0 * (cpu - stream) / seconds;
    state.counters["machine_busy_pct"] = 100.0 * static_cast<double>(machineAfter.first - machineBefore.first) /
                                         static_cast<double>(machineAfter.second - machineBefore.second);
    state.counters["packets_per_s"] = static_cast<double>(packets) / seconds;
    state.counters["sequence_gaps"] = static_cast<double>(gaps);
    state.counters["numbers_going_back"] = static_cast<double>(backward);
  }
  // Leave the inputs idle for the next case.
  for (auto& connection : ports) connection->Send("WFREQ", {{"Hz", Int32Value(0)}});
}

}  // namespace

// Clock in Hz, block size in bytes: the clock off, 1 MHz with the default
// block and with larger ones, and the largest clock with the largest block a
// simulated device's FIFO (65536 samples) serves without loss.
BENCHMARK(StreamingCpu)
    ->ArgNames({"hz", "block"})
    ->Args({0, 512})
    ->Args({1'000'000, 512})
    ->Args({1'000'000, 65536})
    ->Args({40'000'000, 65536})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  if (!RunInOwnNetNamespace(argc, argv)) return 1;
  benchmark::Initialize(&argc, argv);
  // The default simulated devices: three inputs and an output.
  unsetenv("KAVUSB_SIM");
  const std::string simCpuFile = "/tmp/bench_server_streamcpu." + std::to_string(getpid());
  SimCpuNs = MapSimCpuFile(simCpuFile);
  if (SimCpuNs != nullptr) setenv(SimCpuFileVariable, simCpuFile.c_str(), 1);
  TChild server({ServerProgram(), "--headless"});
  ServerPid = server.Pid();
  for (uint16_t port : InputPorts) {
    if (ServerPid <= 0 || !WaitForPort(port, std::chrono::seconds(20))) {
      std::fprintf(stderr, "the server program did not start listening on %u\n", port);
      return 1;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(simCpuFile.c_str());
  return 0;
}
