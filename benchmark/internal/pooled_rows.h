// The rows the Markdown and CSV reports show when the run repeated its
// measurements: each measurement's passes pooled into one run.
#pragma once

#include "benchmark/results.h"

namespace tarnwick {

// The report's rows from its passes, measurement by measurement; the passes
// must hold the same measurements in the same order.
void PoolPasses(BenchmarkReport* report);

}  // namespace tarnwick
