// Test hooks for what no platform call can be made to do on purpose. Unset,
// they change nothing.
// - RKBENCH_CAPACITY_HANG_INSTANCE=<k> makes instance k (1-based) of every
//   configuration with at least k instances block for good in its first
//   frame, without looking at any stop flag, as a stuck driver call would:
//   the time limits must end it.
// - RKBENCH_CAPACITY_LEAK_KIB=<k> makes every frame of every instance keep
//   k KiB it has written to until the instance closes, as a leaking driver
//   would: a soak must see its memory grow.
#pragma once

#include "capacity/harness/workload.h"

namespace tarnwick::capacity {

// `make` itself when neither variable is set to a positive number.
WorkloadFactory WithTestHooks(WorkloadFactory make);

}  // namespace tarnwick::capacity
