// One run from the passes of one measurement: what the Markdown and CSV
// reports show, and the result file's pooled entry, when a run repeated its
// measurements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runcore/run_record.h"

namespace tarnwick {

// Latencies (mean, p95) come from every measured frame of every pass, and the
// rate is all frames over all measured time. Counts and bytes are totals over
// the passes; per-frame figures (CPU time, preprocess, NPU) are the means over
// all frames. A measurement failed in any pass is the run of the first failed
// pass, as it was. One pass is returned unchanged, so one-pass runs report
// exactly what they measured.
Run PoolRuns(const std::vector<Run>& passes);

// The text of a decode whose measured picture count is off.
std::string PartialDecodeMessage(std::int64_t expected, std::int64_t actual);

}  // namespace tarnwick
