// One row from the passes of one measurement: what the Markdown and CSV
// reports show when the run repeated its measurements.
#pragma once

#include <vector>

#include "benchmark/results.h"

namespace tarnwick {

// Latencies (mean, p95) come from every measured frame of every pass, and the
// rate is all frames over all measured time. Counts and bytes are totals over
// the passes; per-frame figures (CPU time, preprocess, NPU) are the means over
// all frames. A measurement failed in any pass is the row of the first failed
// pass, as it was. One pass is returned unchanged, so one-pass runs report
// exactly what they measured.
EncodeBenchmarkResult PoolEncodeRows(const std::vector<EncodeBenchmarkResult>& passes);
DecodeBenchmarkResult PoolDecodeRows(const std::vector<DecodeBenchmarkResult>& passes);
InferenceBenchmarkResult PoolInferenceRows(const std::vector<InferenceBenchmarkResult>& passes);

// The report's rows from its passes, measurement by measurement; the passes
// must hold the same measurements in the same order.
void PoolPasses(BenchmarkReport* report);

}  // namespace tarnwick
