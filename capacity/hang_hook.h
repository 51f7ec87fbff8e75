// A test hook for the time limit: no platform call can be made to hang on
// purpose, so RKBENCH_CAPACITY_HANG_INSTANCE=<k> makes instance k (1-based)
// of every configuration with at least k instances block for good in its
// first frame, without looking at any stop flag, as a stuck driver call
// would. Unset, it changes nothing.
#pragma once

#include "capacity/workload.h"

namespace tarnwick::capacity {

// `make` itself when the variable is unset or not a positive number.
WorkloadFactory WithHangHook(WorkloadFactory make);

}  // namespace tarnwick::capacity
