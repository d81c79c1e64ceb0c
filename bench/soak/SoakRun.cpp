// A soak run of the server program on simulated devices that drop out and
// come back: all three inputs stream at 1 MHz with a client fetching each,
// the output loops back to input 0 with a client writing to it, other
// clients connect and leave all the while, and every device drops out every
// few seconds. At the end every port's packets are reconciled against the
// server's counters, and the server's resident memory, threads and
// descriptors at the start and the end are printed. Not part of CI.
//   cmake --build --preset default --target zelnor_soak
//   build/bench/zelnor_soak [--minutes M]      (default 10)
// Exit status 0 when no packet is unexplained and nothing grew.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OwnNetNamespace.h"
#include "ServerPeer.h"
#include "chunks/DIFFChunks.h"
#include "client/ext/PortCountsQuery.h"

extern char** environ;

using namespace zelnor;

namespace {

using TClock = std::chrono::steady_clock;
using namespace bench;
using namespace std::chrono_literals;

constexpr double DefaultMinutes = 10;
constexpr uint16_t InputPorts[] = {60688, 60689, 60690};
constexpr uint16_t OutputPort = 60672;
constexpr int32_t StreamHz = 1000000;
// Fewer, longer transfers than the default 512 bytes: 2 ms each at 1 MHz.
constexpr int32_t BlockBytes = 4096;
constexpr size_t PacketBytes = 22;  // the default 176 bits
constexpr auto FetchEvery = 20ms;
constexpr auto WriteEvery = 5ms;
constexpr auto ChurnEvery = 100ms;
constexpr auto WarmUp = 3s;
constexpr auto ReplyTimeout = 5s;
constexpr uint32_t CountsTimeoutMs = 5000;
// Every device drops out every few seconds: inputs after 2000 to 3000
// transfers of 2 ms, the output after 1000 packets written every 5 ms.
constexpr const char* Devices =
    "00A5ED10,unplug=after:2000,for:1500;"
    "00A5ED11,unplug=after:2500,for:2500;"
    "00A5ED12,unplug=after:3000,for:1000;"
    "00A5ED00,loop=00A5ED10,unplug=after:1000,for:2000";

struct TResources {
  size_t ResidentKb = 0;
  size_t Threads = 0;
  size_t Descriptors = 0;
};

TResources ResourcesOf(pid_t pid) {
  TResources resources;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) resources.ResidentKb = std::strtoull(line.c_str() + 6, nullptr, 10);
    if (line.starts_with("Threads:")) resources.Threads = std::strtoull(line.c_str() + 8, nullptr, 10);
  }
  std::error_code error;
  auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
  if (!error) resources.Descriptors = static_cast<size_t>(std::distance(begin(entries), end(entries)));
  return resources;
}

// What one fetching client saw of an input port.
struct TFetched {
  uint64_t Packets = 0;
  uint64_t Refused = 0;  // "NOWRK": the device was out
  // Numbers skipped: lost in the queue or in the device while it went.
  uint64_t Skipped = 0;
  std::optional<uint32_t> Last;
};

// Fetches everything queued; the packets fetched, none when the port
// refused or did not answer.
std::optional<size_t> FetchAll(TConnection& connection, TFetched& fetched) {
  auto reply = connection.Exchange("RREQA");
  if (!reply) return std::nullopt;
  if (reply->Tag() != "RDATA") {
    ++fetched.Refused;
    return std::nullopt;
  }
  const std::string& payload = reply->Payload();
  size_t count = 0;
  for (size_t at = 0; at + PacketBytes <= payload.size(); at += PacketBytes, ++count) {
    const uint32_t number = NumberOf(payload.data() + at);
    if (fetched.Last && number > *fetched.Last) fetched.Skipped += number - *fetched.Last - 1;
    fetched.Last = number;
  }
  fetched.Packets += count;
  return count;
}

TPortCounts CountsOf(uint16_t port) {
  return QueryPortCounts("127.0.0.1", port, CountsTimeoutMs).Counts;
}

// Sets a setting that only a working port takes: waits until the port works.
void SetWhileWorking(TConnection& connection, std::string_view tag, const THeaderEntries& headers) {
  for (;;) {
    auto answer = connection.Exchange("OKOK?");
    if (answer && answer->Tag() == "OKOK.") break;
    std::this_thread::sleep_for(50ms);
  }
  connection.Send(tag, headers);
}

double MinutesFrom(int argc, char** argv) {
  for (int index = 1; index + 1 < argc; ++index)
    if (std::strcmp(argv[index], "--minutes") == 0) return std::atof(argv[index + 1]);
  return DefaultMinutes;
}

}  // namespace

int main(int argc, char** argv) {
  if (!RunInOwnNetNamespace(argc, argv)) return 77;
  const double minutes = MinutesFrom(argc, argv);
  if (minutes <= 0) {
    std::fprintf(stderr, "usage: zelnor_soak [--minutes M]\n");
    return 2;
  }
  setenv("KAVUSB_SIM", Devices, 1);
  signal(SIGPIPE, SIG_IGN);
  TChild server({ZELNOR_SERVER_PATH, "--headless"});
  for (uint16_t port : {InputPorts[0], InputPorts[1], InputPorts[2], OutputPort})
    if (server.Pid() <= 0 || !WaitForPort(port, 30s)) {
      std::fprintf(stderr, "the server did not start\n");
      return 1;
    }

  std::atomic<bool> stopWriting{false};
  std::atomic<bool> stopFetching{false};
  std::vector<TFetched> fetched(3);
  std::vector<std::thread> threads;
  for (size_t index = 0; index < 3; ++index)
    threads.emplace_back([&, index] {
      TConnection connection(InputPorts[index]);
      connection.Send("WBKSZ", {{"Bytes", Int32Value(BlockBytes)}});
      SetWhileWorking(connection, "WFREQ", {{"Hz", Int32Value(StreamHz)}});
      connection.Send("GOCLR");
      while (!stopFetching) {
        FetchAll(connection, fetched[index]);
        std::this_thread::sleep_for(FetchEvery);
      }
      // Stopped, then drained: the clock at 0 once the device works.
      SetWhileWorking(connection, "WFREQ", {{"Hz", Int32Value(0)}});
      for (uint64_t before = ~0ull, now = CountsOf(InputPorts[index]).Packets; now != before;
           before = now, now = CountsOf(InputPorts[index]).Packets)
        std::this_thread::sleep_for(500ms);
      for (std::optional<size_t> got; (got = FetchAll(connection, fetched[index])) != size_t{0};)
        if (!got) std::this_thread::sleep_for(50ms);
    });
  uint64_t accepted = 0, refused = 0;
  threads.emplace_back([&] {
    TConnection connection(OutputPort);
    SetWhileWorking(connection, "WFREQ", {{"Hz", Int32Value(StreamHz)}});
    connection.Send("GOGO.");
    std::string packet(PacketBytes, '\0');
    for (uint32_t number = 0; !stopWriting; ++number) {
      for (int index = 0; index < 4; ++index) packet[index] = static_cast<char>(number >> (8 * index));
      auto reply = connection.Exchange("WDATA", {}, packet);
      if (reply && reply->Tag() == "WRESP")
        ++accepted;
      else
        ++refused;
      std::this_thread::sleep_for(WriteEvery);
    }
  });
  uint64_t churned = 0;
  threads.emplace_back([&] {
    const uint16_t ports[] = {InputPorts[0], InputPorts[1], InputPorts[2], OutputPort};
    while (!stopWriting) {
      TConnection connection(ports[churned % 4]);
      connection.Exchange(churned % 2 == 0 ? "OKOK?" : "RSTAT");
      ++churned;
      std::this_thread::sleep_for(ChurnEvery);
    }
  });

  std::this_thread::sleep_for(WarmUp);
  const TResources start = ResourcesOf(server.Pid());
  std::this_thread::sleep_for(std::chrono::duration<double, std::ratio<60>>(minutes) - WarmUp);
  const TResources end = ResourcesOf(server.Pid());
  stopWriting = true;
  // The output's queue goes out to input 0 before the inputs stop.
  std::this_thread::sleep_for(2s);
  stopFetching = true;
  for (auto& thread : threads) thread.join();

  std::printf("soak: %.1f minutes, devices %s\n", minutes, Devices);
  std::printf("server: resident %zu -> %zu kB, threads %zu -> %zu, descriptors %zu -> %zu\n", start.ResidentKb,
              end.ResidentKb, start.Threads, end.Threads, start.Descriptors, end.Descriptors);
  std::printf("clients connected and left: %llu\n", static_cast<unsigned long long>(churned));
  uint64_t unexplainedAll = 0;
  for (size_t index = 0; index < 3; ++index) {
    const TPortCounts counts = CountsOf(InputPorts[index]);
    const uint64_t dropped = PacketsDropped(counts);
    const int64_t unexplained =
        static_cast<int64_t>(counts.Packets - dropped) - static_cast<int64_t>(fetched[index].Packets);
    unexplainedAll += static_cast<uint64_t>(unexplained < 0 ? -unexplained : unexplained);
    std::printf("in%zu: captured %llu = delivered %llu + dropped %llu (queue full %llu, too long %llu)"
                " + unexplained %lld; reconnects %llu, transfer failures %llu, refused while out %llu,"
                " numbers skipped %llu (lost in the device before capture: its FIFO overran or it was away)\n",
                index, static_cast<unsigned long long>(counts.Packets),
                static_cast<unsigned long long>(fetched[index].Packets), static_cast<unsigned long long>(dropped),
                static_cast<unsigned long long>(counts.QueueFullDrops),
                static_cast<unsigned long long>(counts.TooLongDrops), static_cast<long long>(unexplained),
                static_cast<unsigned long long>(counts.DeviceReconnects),
                static_cast<unsigned long long>(counts.DeviceFailures),
                static_cast<unsigned long long>(fetched[index].Refused),
                static_cast<unsigned long long>(fetched[index].Skipped));
  }
  const TPortCounts output = CountsOf(OutputPort);
  // A packet whose transfer failed when the device went is neither written
  // nor dropped: at most one per failure.
  const int64_t lostInFailures = static_cast<int64_t>(accepted) - static_cast<int64_t>(output.Packets) -
                                 static_cast<int64_t>(output.QueueFullDrops) - output.Queued;
  const int64_t failures = static_cast<int64_t>(output.DeviceFailures);
  const int64_t unexplainedOut = lostInFailures < 0 ? -lostInFailures : std::max<int64_t>(0, lostInFailures - failures);
  unexplainedAll += static_cast<uint64_t>(unexplainedOut);
  std::printf("out: accepted %llu = written %llu + dropped %llu + queued %d + lost in a failing transfer %lld"
              " (of %llu failures), unexplained %lld; refused while out %llu, reconnects %llu\n",
              static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(output.Packets),
              static_cast<unsigned long long>(output.QueueFullDrops), output.Queued,
              static_cast<long long>(lostInFailures), static_cast<unsigned long long>(output.DeviceFailures),
              static_cast<long long>(unexplainedOut), static_cast<unsigned long long>(refused),
              static_cast<unsigned long long>(output.DeviceReconnects));
  std::printf("unexplained losses: %llu\n", static_cast<unsigned long long>(unexplainedAll));
  const bool grew = end.Descriptors != start.Descriptors || end.Threads > start.Threads + 1;
  return unexplainedAll == 0 && !grew ? 0 : 1;
}
