// The soak mode: N streams or NPU contexts of --workload for --seconds,
// recorded every --interval into the report's soak record.
#pragma once

#include "capacity/capacity_report.h"
#include "capacity/modes.h"
#include "runcore/profiles.h"

namespace tarnwick::capacity {

void RunSoakMode(const ResolutionProfile& resolution, const ModeTools& tools,
                 CapacityReport* report);

}  // namespace tarnwick::capacity
