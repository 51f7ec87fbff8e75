// Runs N instances of a workload at once, each on its own thread, and turns
// what they did into one row. Bounded: a configuration that outlives its time
// limit is abandoned (the threads still inside a call are detached and their
// objects never touched again), so a hung platform call costs one failed row,
// not the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "capacity/harness/instance_loop.h"
#include "capacity/harness/workload.h"
#include "runcore/run_record.h"

namespace tarnwick::capacity {

// Watches a running configuration from outside its instances. `started`
// learns when frame 0 is due, before any instance runs it; `frame_done` runs
// on an instance's thread after each of its frames, outside the timed call;
// `tick` runs on the harness's own thread every `period` from the start,
// never while it holds what the instances wait on. A tick that returns an
// error ends the configuration as failed with that error; instances still
// inside a call are then abandoned.
struct HarnessWatch {
  Clock::duration period{};
  std::function<void(Clock::time_point start)> started;
  std::function<void(int instance, const FrameTimes& times, bool late)> frame_done;
  std::function<std::string(Clock::time_point now)> tick;
};

struct HarnessSettings {
  LoopPlan plan;
  // From the first Open to the last instance's exit.
  Clock::duration time_limit = std::chrono::seconds(30);
  const HarnessWatch* watch = nullptr;
};

// A limit generous enough for opening contexts, warming up and measuring on a
// loaded machine, yet finite.
Clock::duration TimeLimitFor(const LoopPlan& plan);

// Instances abandoned so far in this process. While one may still be inside
// a platform call, the process must not run the platform's static
// destructors under it: the program then ends with _Exit.
int AbandonedInstances();

// One configuration of `instances` concurrent instances, as a run of kind
// kStreams without a name: `threads` its instances, `rate` their summed
// rate, latencies (mean, p95, samples) over every processed frame of every
// instance, and its counters: the frames due in the window of all instances,
// those missed, the slowest instance's rate, and whether every instance kept
// real time (paced) or ran cleanly. It failed when an instance failed or
// timed out, or the run was interrupted.
Run RunConfiguration(int instances, const WorkloadFactory& make, const HarnessSettings& settings);

// A configuration that never ran: no instance, nothing measured, no error.
Run ConfigurationNotRun();

}  // namespace tarnwick::capacity
