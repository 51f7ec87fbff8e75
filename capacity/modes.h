// The two kinds of question: the stream modes (encode, decode, camera) search
// for the largest N that keeps real time; the npu mode sweeps contexts and
// core masks. Both append their rows to the report.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capacity/capacity_report.h"
#include "capacity/harness/workloads.h"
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

// The instances of a stream workload (encode, decode or camera) at the
// options' codec, resolution and rate; null with report->error set when its
// shared inputs (stream, model) cannot be made.
WorkloadFactory MakeStreamFactory(Mode workload, const ResolutionProfile& resolution,
                                  CapacityReport* report);
// NPU contexts on `cores` ("auto", "0", "1", "0+1" or "round-robin").
WorkloadFactory MakeNpuFactory(std::shared_ptr<ModelSource> model, const std::string& cores);
// The core configurations the npu mode tries for `contexts` contexts.
std::vector<std::string> CoreChoices(int contexts);

void RunStreamMode(const ResolutionProfile& resolution, const ModeTools& tools,
                   CapacityReport* report);
void RunNpuMode(const ModeTools& tools, CapacityReport* report);

}  // namespace tarnwick::capacity
