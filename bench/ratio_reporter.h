// The console report of a benchmark program, keeping each benchmark's CPU
// and wall time per iteration and its counters by its name with its
// arguments ("BM_Name/8", without the run's settings such as "repeats:5"),
// so that the program can print the ratios of its pairs at the end.
//
// With repetitions the figures kept are those of one aggregate (the mean
// unless the program names another, such as a "min" it computes itself);
// the single repetitions and the other aggregates (median, stddev, cv) pass
// to the console only. Times are in the benchmark's own unit.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string aggregate = "mean") : aggregate_(std::move(aggregate)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool aggregate = r.run_type == Run::RT_Aggregate;
      if (aggregate && r.aggregate_name != aggregate_) continue;
      // The name and its arguments only: what a program asks for does not
      // change with the minimum time or repetitions it was run with.
      const std::string name =
          r.run_name.args.empty() ? r.run_name.function_name : r.run_name.function_name + "/" + r.run_name.args;
      // A repetition's row stands only until its aggregate arrives.
      if (!aggregate && aggregated_.count(name)) continue;
      if (aggregate) aggregated_[name] = true;
      cpu[name] = r.GetAdjustedCPUTime();
      real[name] = r.GetAdjustedRealTime();
      for (const auto& [counter, value] : r.counters) counters[name][counter] = value.value;
    }
  }
  // CPU time (the figure ratios are taken of) and wall time.
  std::map<std::string, double> cpu, real;
  std::map<std::string, std::map<std::string, double>> counters;

 private:
  std::string aggregate_;
  std::map<std::string, bool> aggregated_;
};
