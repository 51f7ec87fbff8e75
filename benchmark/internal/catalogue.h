// The rows of the built-in catalogue that the command line selects.
#pragma once

#include <string>
#include <vector>

#include "benchmark/benchmark_config.h"
#include "runcore/profiles.h"

namespace tarnwick {

// Comma-separated keys with all white space removed and ASCII letters lower
// cased; empty pieces are dropped, order and duplicates kept.
std::vector<std::string> SplitList(const std::string& text);

// Rows in the order requested (the whole table when nothing was requested);
// unknown keys are skipped silently, repeated keys repeat the row.
std::vector<ResolutionProfile> SelectResolutions(const BenchmarkConfig& config);
std::vector<InferenceModelProfile> SelectModels(const BenchmarkConfig& config);

}  // namespace tarnwick
