// The result file benchmark_results.json: the report's rows and the state of
// the system around the run, in the layout of Google Benchmark's JSON output,
// so that the tools that read those files (compare.py among them) read it.
#pragma once

#include <string>

#include "benchmark/benchmark_config.h"
#include "benchmark/results.h"

namespace tarnwick {

std::string BuildJsonReport(const BenchmarkConfig& config, const BenchmarkReport& report);

}  // namespace tarnwick
