#pragma once

// Context switches per call, of the benchmark's own process and of a server
// in another one: they tell where a round trip's time goes and, unlike the
// times, hardly depend on what else the machine is doing.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace zelnor {

// Voluntary and involuntary switches of every thread of this process, ended
// threads included.
inline int64_t OwnContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The same for another process, summed over its live threads.
inline int64_t ProcessContextSwitches(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* directory = opendir(tasks.c_str());
  if (directory == nullptr) return 0;
  int64_t total = 0;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stoll(line.substr(line.find(':') + 1));
  }
  closedir(directory);
  return total;
}

// Counts from construction to Report, which adds them to the benchmark's
// counters as switches per iteration: "cs_client" for this process,
// "cs_server" for the server's.
class TContextSwitchMeter {
public:
  explicit TContextSwitchMeter(pid_t server)
      : FServer(server), FClientStart(OwnContextSwitches()), FServerStart(ProcessContextSwitches(server)) {}

  void Report(benchmark::State& state) const {
    const auto perCall = benchmark::Counter::kAvgIterations;
    state.counters["cs_client"] = benchmark::Counter(double(OwnContextSwitches() - FClientStart), perCall);
    state.counters["cs_server"] =
        benchmark::Counter(double(ProcessContextSwitches(FServer) - FServerStart), perCall);
  }

private:
  const pid_t FServer;
  const int64_t FClientStart;
  const int64_t FServerStart;
};

}  // namespace zelnor
