// The console reporter of our benchmark programs, which after the runs also
// prints the time ratios that each program declares: how a hot path compares
// with its reference or baseline in this very run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// One printed line: `label`, then the time of `numerator` over that of
// `denominator` (benchmark function names).
struct RatioPair {
  std::string label;
  std::string numerator;
  std::string denominator;
};

// CPU time by default: the measured paths are single-threaded and often run on
// machines busy with builds, where wall time mostly shows the other load.
// kReal compares the real times instead, which are the times the benchmarks
// set themselves when they use manual time. With --benchmark_repetitions the
// median stands for a benchmark, else its one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Time { kCpu, kReal };

  // `label_width` pads the labels so that the ratios line up.
  RatioReporter(std::string heading, int label_width, std::vector<RatioPair> pairs,
                Time time = Time::kCpu);

  void ReportRuns(const std::vector<Run>& runs) override;
  // Pairs missing a time (filtered out, or failed) are left out.
  void PrintRatios() const;

 private:
  std::string heading_;
  int label_width_;
  std::vector<RatioPair> pairs_;
  Time time_;
  std::map<std::string, double> seconds_;
};

}  // namespace benchsupport
