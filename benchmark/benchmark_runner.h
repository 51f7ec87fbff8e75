// Everything a caller of the benchmark driver needs: the configuration, the
// catalogue records, the result rows, the statistics helpers and the runner.
#pragma once

#include <string>

#include "benchmark/benchmark_config.h"
#include "benchmark/results.h"
#include "runcore/profiles.h"
#include "runcore/statistics.h"

namespace tarnwick {

class ProgressLine;
class RunMonitor;

// Runs one whole benchmark on the calling thread and writes its three reports
// and the result file.
// Measurement failures are recorded in the report rows; Run fails only when it
// cannot start, cannot write a report, or was interrupted (see
// common/interrupt.h): then the measurements that did not finish are failed
// rows with the error "Interrupted", and the reports are still written.
class BenchmarkRunner {
 public:
  // Makes the output directory absolute; creates nothing on disk.
  explicit BenchmarkRunner(BenchmarkConfig config);

  bool Run(BenchmarkReport* report);
  std::string last_error() const { return last_error_; }

 private:
  void WarnAboutMissingModels(const std::vector<InferenceModelProfile>& models,
                              RunMonitor* monitor) const;
  void RunVideoPhases(const std::vector<ResolutionProfile>& resolutions, RunMonitor* monitor,
                      ProgressLine* progress, BenchmarkPass* pass);
  void RunInferencePhases(const std::vector<InferenceModelProfile>& models, RunMonitor* monitor,
                          ProgressLine* progress, BenchmarkPass* pass, RunContext* context);
  bool WriteReports(BenchmarkReport* report);

  BenchmarkConfig config_;
  std::string last_error_;
};

}  // namespace tarnwick
