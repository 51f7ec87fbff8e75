// The two kinds of question: the stream modes (encode, decode, camera) search
// for the largest N that keeps real time; the npu mode sweeps contexts and
// core masks. Both append their rows to the report.
#pragma once

#include "capacity/capacity_report.h"
#include "runcore/profiles.h"
#include "runcore/run_monitor.h"
#include "runcore/status_line.h"

namespace tarnwick::capacity {

struct ModeTools {
  RunMonitor* monitor;
  StatusLine* progress;
};

// Warm-up of about a fifth of a second, then --seconds measured.
LoopPlan PacedPlan(const CapacityOptions& options);
// A few unmeasured inferences, then --seconds measured back to back.
LoopPlan UnpacedPlan(const CapacityOptions& options);

void RunStreamMode(const ResolutionProfile& resolution, const ModeTools& tools,
                   CapacityReport* report);
void RunNpuMode(const ModeTools& tools, CapacityReport* report);

}  // namespace tarnwick::capacity
