// The result file benchmark_results.json: the report's rows and the state of
// the system around the run, in the layout of Google Benchmark's JSON output,
// so that the tools that read those files (compare.py among them) read it.
#pragma once

#include <optional>
#include <string>

#include "benchmark/benchmark_config.h"
#include "benchmark/results.h"

namespace tarnwick {

std::string BuildJsonReport(const BenchmarkConfig& config, const BenchmarkReport& report);

// The text of the WARN line naming every measurement whose real time varies
// across the passes by a cv above kNoisyCv, with its cv; nothing for a run of
// one pass or when none does. The result file's cv entries give the same
// verdict as `noisy`.
std::optional<std::string> NoisyMeasurementsWarning(const BenchmarkReport& report);

}  // namespace tarnwick
