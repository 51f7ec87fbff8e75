// The loop every measurement runs, in both programs: warm-up frames, then
// measured ones, each frame's call timed on the monotonic clock; optionally
// paced (frame i due at start + i x interval) or bounded by a measuring time;
// the process's CPU time read around the measured frames; an interrupt or a
// stop seen before every frame; progress counted, and drawn only between
// timed stretches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "runcore/progress_observer.h"

namespace tarnwick {

using LoopClock = std::chrono::steady_clock;

struct LoopPlan {
  LoopClock::duration interval{};  // zero: unpaced, frames back to back
  std::int64_t warmup_frames = 0;
  LoopClock::duration measuring_time{};
  // Frames after the warm-up. When negative, a paced loop measures the frames
  // due in `measuring_time` and an unpaced one runs until that time is up.
  std::int64_t measured_frames = -1;
  // Reads the process's CPU time before the first measured frame and after
  // the last frame: meaningful only where one loop runs in the process.
  bool read_process_cpu = false;
  // Keeps each measured call's time in LoopRun::samples_us; off where the
  // figures come from elsewhere (a decoder's own latency, a deadline book).
  bool keep_samples = true;
};

// The frames a plan measures: its count, or for a paced plan without one the
// frames due in its measuring time (at least 1); -1 for a time-boxed plan.
std::int64_t MeasuredFrames(const LoopPlan& plan);

// When one frame was due (its start when unpaced) and its timed call ran.
struct FrameTimes {
  std::int64_t frame = 0;
  bool measured = false;  // false for warm-up frames
  LoopClock::time_point due;
  LoopClock::time_point begin;
  LoopClock::time_point end;
};

// The work of one frame, in what is timed and what is not.
class FrameWork {
 public:
  virtual ~FrameWork() = default;
  // Untimed work before the frame's call, such as writing its picture.
  virtual bool Prepare(std::int64_t /*frame*/, std::string* /*error*/) { return true; }
  // The timed call; false with `error` set ends the loop.
  virtual bool Run(std::int64_t frame, std::string* error) = 0;
  // Untimed bookkeeping after the call.
  virtual void Done(const FrameTimes& /*times*/) {}
};

enum class LoopEnd { kCompleted, kStopped, kFailed };

struct LoopRun {
  LoopEnd end = LoopEnd::kCompleted;
  std::string error;                      // the failing frame's error
  std::vector<std::uint64_t> samples_us;  // the measured frames' timed calls, when kept
  // From the first measured call's begin to the last one's end.
  LoopClock::time_point window_start{};
  LoopClock::time_point window_end{};
  std::int64_t cpu_start_ns = 0;
  std::int64_t cpu_end_ns = 0;
  // Measured frames a paced loop never started because it fell so far
  // behind that they had all missed.
  std::int64_t unstarted = 0;
};

// Runs `work` from `start` (when frame 0 is due) until the plan's frames are
// done, a frame fails, or `stop` (when given) is raised or the process is
// interrupted, whichever comes first.
LoopRun RunTimedLoop(const LoopPlan& plan, LoopClock::time_point start, FrameWork& work,
                     const std::atomic<bool>* stop = nullptr,
                     ProgressObserver& progress = NoProgress());

}  // namespace tarnwick
