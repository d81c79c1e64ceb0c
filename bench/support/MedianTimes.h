#pragma once

// The console report of a benchmark run, keeping each benchmark's time so
// that a program can compare two measured in the same run, where the
// machine's load weighs on both alike.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zelnor {

class TMedianTimesReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median stands for the benchmark.
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      FTimes[{run.run_name.function_name, run.run_name.args}] = run.GetAdjustedRealTime();
    }
  }

protected:
  // Each time of the benchmark of that name, by its arguments ("" without).
  std::map<std::string, double> TimesOf(const std::string& name) const {
    std::map<std::string, double> times;
    for (const auto& [key, time] : FTimes)
      if (key.first == name) times[key.second] = time;
    return times;
  }

private:
  std::map<std::pair<std::string, std::string>, double> FTimes;
};

}  // namespace zelnor
