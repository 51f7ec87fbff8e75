#include "bench/ratio_reporter.h"

#include <cstdio>
#include <utility>

namespace benchsupport {

RatioReporter::RatioReporter(std::string heading, int label_width, std::vector<RatioPair> pairs,
                             Time time)
    : heading_(std::move(heading)),
      label_width_(label_width),
      pairs_(std::move(pairs)),
      time_(time) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    if (median || single) {
      seconds_[run.run_name.function_name] =
          time_ == Time::kReal ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::PrintRatios() const {
  std::printf("\n%s\n", heading_.c_str());
  for (const RatioPair& pair : pairs_) {
    const auto a = seconds_.find(pair.numerator);
    const auto b = seconds_.find(pair.denominator);
    if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) continue;
    std::printf("  %-*s %6.2fx\n", label_width_, pair.label.c_str(), a->second / b->second);
  }
}

}  // namespace benchsupport
