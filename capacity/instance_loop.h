// The loop of one instance: feeds its workload one frame at a time, each at
// its due time when paced, records every frame in a DeadlineBook, and ends
// early when asked to stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "capacity/deadline_book.h"
#include "capacity/workload.h"

namespace tarnwick::capacity {

struct LoopPlan {
  Clock::duration interval{};  // zero: unpaced, frames back to back
  std::int64_t warmup_frames = 0;
  Clock::duration measuring_time{};
};

struct LoopResult {
  InstanceFigures figures;
  bool sustained = false;
  bool completed = false;  // ran its whole window, neither stopped nor failed
  std::string error;
};

// Frames due in the measuring window of a paced plan; at least 1.
std::int64_t MeasuredFrames(const LoopPlan& plan);

// Runs `workload` from `start` (the due time of frame 0) until its window
// closes, `stop` is raised or the process is interrupted, or a step fails.
LoopResult RunInstanceLoop(const LoopPlan& plan, Clock::time_point start,
                           const std::atomic<bool>& stop, Workload& workload);

}  // namespace tarnwick::capacity
