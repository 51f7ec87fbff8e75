// The human-readable summary of a run: settings, one table per measurement
// kind, the failures and the notices.
#pragma once

#include <string>

#include "benchmark/benchmark_config.h"
#include "benchmark/results.h"

namespace tarnwick {

// Stamped with the local time of the call; numbers are written the same way
// whatever locale the process or its user has set.
std::string BuildMarkdownReport(const BenchmarkConfig& config, const BenchmarkReport& report);

}  // namespace tarnwick
