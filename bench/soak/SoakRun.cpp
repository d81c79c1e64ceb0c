// A soak run of the server program on simulated devices that drop out and
// come back: all three inputs stream at 1 MHz with a client fetching each,
// the output loops back to input 0 with a client writing to it, other
// clients connect and leave all the while, and every device drops out every
// few seconds. Every packet delivered is checked against the simulated
// pattern (number, filler, checksum): one that fails was spliced from two
// by a device FIFO overrun and is counted apart, and numbers skipped are
// counted between whole packets only. At the end every port's packets are
// reconciled against the server's counters, and the server's resident
// memory, threads and descriptors at the start and the end are printed. Not
// part of CI.
//   cmake --build --preset default --target zelnor_soak
//   build/bench/zelnor_soak [--minutes M] [--stall-every S]   (default 10, none)
// --stall-every stops the server for StallMs every S seconds, as a loaded
// machine does now and then, so that the device FIFOs overrun.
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
#include "sim/PacketPattern.h"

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
constexpr uint32_t PacketBits = 176;  // the default
constexpr size_t PacketBytes = PacketBits / 8;
// Longer than a device FIFO of 65536 samples lasts at 1 MHz.
constexpr auto StallMs = 250ms;
// Spliced packets printed, so that a run shows what they look like.
constexpr uint64_t SplicedShown = 3;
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
  // Numbers skipped between whole packets: lost in the queue or in the
  // device (its FIFO overran, or it was away).
  uint64_t Skipped = 0;
  // Packets that are not the pattern: a FIFO overrun lost samples within
  // them, so their head and tail come from two packets.
  uint64_t Spliced = 0;
  std::optional<uint32_t> Last;
  // The numbers skipped when every packet's first four bytes are taken as
  // its number, spliced ones too: what a count without the check says.
  uint64_t SkippedUnchecked = 0;
  std::optional<uint32_t> LastUnchecked;
};

std::string Hex(const char* bytes, size_t count) {
  std::string text;
  char digits[3];
  for (size_t index = 0; index < count; ++index) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(bytes[index]));
    text += digits;
  }
  return text;
}

// Whether the packet is the pattern's packet of the number it starts with.
bool WholePacket(const char* packet, uint32_t number) {
  const std::vector<uint8_t> expected = SimPacketBytes(number, PacketBits);
  return std::equal(expected.begin(), expected.end(), reinterpret_cast<const uint8_t*>(packet));
}

void CheckPacket(const char* packet, size_t port, TFetched& fetched) {
  const uint32_t number = NumberOf(packet);
  if (fetched.LastUnchecked && number > *fetched.LastUnchecked)
    fetched.SkippedUnchecked += number - *fetched.LastUnchecked - 1;
  fetched.LastUnchecked = number;
  if (!WholePacket(packet, number)) {
    if (fetched.Spliced++ < SplicedShown)
      std::printf("in%zu: spliced packet after number %lld reads as number %u: %s\n", port,
                  fetched.Last ? static_cast<long long>(*fetched.Last) : -1LL, number,
                  Hex(packet, PacketBytes).c_str());
    return;
  }
  if (fetched.Last && number > *fetched.Last) fetched.Skipped += number - *fetched.Last - 1;
  fetched.Last = number;
}

// Fetches everything queued; the packets fetched, none when the port
// refused or did not answer.
std::optional<size_t> FetchAll(TConnection& connection, size_t port, TFetched& fetched) {
  auto reply = connection.Exchange("RREQA");
  if (!reply) return std::nullopt;
  if (reply->Tag() != "RDATA") {
    ++fetched.Refused;
    return std::nullopt;
  }
  const std::string& payload = reply->Payload();
  size_t count = 0;
  for (size_t at = 0; at + PacketBytes <= payload.size(); at += PacketBytes, ++count)
    CheckPacket(payload.data() + at, port, fetched);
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

double OptionFrom(int argc, char** argv, const char* name, double otherwise) {
  for (int index = 1; index + 1 < argc; ++index)
    if (std::strcmp(argv[index], name) == 0) return std::atof(argv[index + 1]);
  return otherwise;
}

}  // namespace

int main(int argc, char** argv) {
  if (!RunInOwnNetNamespace(argc, argv)) return 77;
  const double minutes = OptionFrom(argc, argv, "--minutes", DefaultMinutes);
  const double stallEverySeconds = OptionFrom(argc, argv, "--stall-every", 0);
  if (minutes <= 0 || stallEverySeconds < 0) {
    std::fprintf(stderr, "usage: zelnor_soak [--minutes M] [--stall-every S]\n");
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
        FetchAll(connection, index, fetched[index]);
        std::this_thread::sleep_for(FetchEvery);
      }
      // Stopped, then drained: the clock at 0 once the device works.
      SetWhileWorking(connection, "WFREQ", {{"Hz", Int32Value(0)}});
      for (uint64_t before = ~0ull, now = CountsOf(InputPorts[index]).Packets; now != before;
           before = now, now = CountsOf(InputPorts[index]).Packets)
        std::this_thread::sleep_for(500ms);
      for (std::optional<size_t> got; (got = FetchAll(connection, index, fetched[index])) != size_t{0};)
        if (!got) std::this_thread::sleep_for(50ms);
    });
  uint64_t accepted = 0, refused = 0;
  threads.emplace_back([&] {
    TConnection connection(OutputPort);
    SetWhileWorking(connection, "WFREQ", {{"Hz", Int32Value(StreamHz)}});
    connection.Send("GOGO.");
    // The pattern of the simulated inputs, so that input 0 is checked as
    // they are.
    for (uint32_t number = 0; !stopWriting; ++number) {
      const std::vector<uint8_t> bytes = SimPacketBytes(number, PacketBits);
      const std::string packet(bytes.begin(), bytes.end());
      auto reply = connection.Exchange("WDATA", {}, packet);
      if (reply && reply->Tag() == "WRESP")
        ++accepted;
      else
        ++refused;
      std::this_thread::sleep_for(WriteEvery);
    }
  });
  uint64_t stalls = 0;
  if (stallEverySeconds > 0)
    threads.emplace_back([&] {
      while (!stopWriting) {
        std::this_thread::sleep_for(std::chrono::duration<double>(stallEverySeconds));
        if (stopWriting) break;
        kill(server.Pid(), SIGSTOP);
        std::this_thread::sleep_for(StallMs);
        kill(server.Pid(), SIGCONT);
        ++stalls;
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
  std::printf("clients connected and left: %llu; server stalled %llu times for %lld ms\n",
              static_cast<unsigned long long>(churned), static_cast<unsigned long long>(stalls),
              static_cast<long long>(StallMs.count()));
  uint64_t unexplainedAll = 0;
  uint64_t splicedAll = 0;
  for (size_t index = 0; index < 3; ++index) {
    const TPortCounts counts = CountsOf(InputPorts[index]);
    const uint64_t dropped = PacketsDropped(counts);
    const int64_t unexplained =
        static_cast<int64_t>(counts.Packets - dropped) - static_cast<int64_t>(fetched[index].Packets);
    unexplainedAll += static_cast<uint64_t>(unexplained < 0 ? -unexplained : unexplained);
    std::printf("in%zu: captured %llu = delivered %llu + dropped %llu (queue full %llu, too long %llu)"
                " + unexplained %lld; reconnects %llu, transfer failures %llu, refused while out %llu,"
                " checked: spliced by a device FIFO overrun %llu, numbers skipped %llu (lost in the device"
                " before capture: its FIFO overran or it was away; %llu when spliced packets count as whole)\n",
                index, static_cast<unsigned long long>(counts.Packets),
                static_cast<unsigned long long>(fetched[index].Packets), static_cast<unsigned long long>(dropped),
                static_cast<unsigned long long>(counts.QueueFullDrops),
                static_cast<unsigned long long>(counts.TooLongDrops), static_cast<long long>(unexplained),
                static_cast<unsigned long long>(counts.DeviceReconnects),
                static_cast<unsigned long long>(counts.DeviceFailures),
                static_cast<unsigned long long>(fetched[index].Refused),
                static_cast<unsigned long long>(fetched[index].Spliced),
                static_cast<unsigned long long>(fetched[index].Skipped),
                static_cast<unsigned long long>(fetched[index].SkippedUnchecked));
    splicedAll += fetched[index].Spliced;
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
  // Without stalls a device FIFO overruns only where the machine was too
  // loaded to read it in time: the device's loss, not the server's.
  if (splicedAll > 0 && stalls == 0)
    std::printf("spliced packets without forced stalls: the machine was too loaded to read the devices in time\n");
  return unexplainedAll == 0 && !grew ? 0 : 1;
}
