// The console report of a benchmark program, keeping each benchmark's time
// per iteration by its full name (with its arguments, "BM_Name/8") so that
// the program can print the ratios of its pairs at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
      cpuSeconds[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> cpuSeconds;  // the same in CPU time
};
