// The loop of one instance: the shared timed loop feeding its workload one
// frame at a time, each at its due time when paced, with every measured frame
// recorded in a DeadlineBook.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "capacity/harness/deadline_book.h"
#include "capacity/harness/workload.h"
#include "runcore/timed_loop.h"

namespace tarnwick::capacity {

struct LoopResult {
  InstanceFigures figures;
  bool sustained = false;
  bool completed = false;  // ran its whole window, neither stopped nor failed
  std::string error;
  std::string error_detail;  // the workload's failure cause
};

// Told of every frame after its work, outside the timed call.
using FrameHook = std::function<void(const FrameTimes& times, bool late)>;

// Runs `workload` from `start` (the due time of frame 0) until its window
// closes, `stop` is raised or the process is interrupted, or a step fails.
// Without `plan.keep_samples` the figures keep no latency of their own.
LoopResult RunInstanceLoop(const LoopPlan& plan, Clock::time_point start,
                           const std::atomic<bool>& stop, Workload& workload,
                           const FrameHook& frame_hook = nullptr);

}  // namespace tarnwick::capacity
