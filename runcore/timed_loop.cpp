#include "runcore/timed_loop.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "common/interrupt.h"
#include "runcore/statistics.h"

namespace tarnwick {
namespace {

// Sleeps are cut into slices so that a stop is seen within one of them even
// at low frame rates.
constexpr LoopClock::duration kSleepSlice = std::chrono::milliseconds(20);

bool StopAsked(const std::atomic<bool>* stop) {
  return (stop != nullptr && stop->load(std::memory_order_relaxed)) ||
         osmerel::InterruptRequested();
}

// False when a stop came first.
bool SleepUntil(LoopClock::time_point due, const std::atomic<bool>* stop) {
  for (LoopClock::time_point now = LoopClock::now(); now < due; now = LoopClock::now()) {
    if (StopAsked(stop)) return false;
    std::this_thread::sleep_until(std::min(due, now + kSleepSlice));
  }
  return true;
}

LoopRun Ended(LoopRun run, LoopEnd end, std::string error) {
  run.end = end;
  run.error = std::move(error);
  return run;
}

}  // namespace

std::int64_t MeasuredFrames(const LoopPlan& plan) {
  if (plan.measured_frames >= 0) return plan.measured_frames;
  if (plan.interval.count() <= 0) return -1;
  return std::max<std::int64_t>(1, plan.measuring_time / plan.interval);
}

LoopRun RunTimedLoop(const LoopPlan& plan, LoopClock::time_point start, FrameWork& work,
                     const std::atomic<bool>* stop, ProgressObserver& progress) {
  const bool paced = plan.interval.count() > 0;
  const std::int64_t measured = MeasuredFrames(plan);
  const bool time_boxed = measured < 0;
  const std::int64_t warmup = plan.warmup_frames;
  const std::int64_t total =
      time_boxed ? std::numeric_limits<std::int64_t>::max() : warmup + measured;
  // A paced stream this far behind has missed everything that is left.
  const LoopClock::time_point give_up =
      paced ? start + plan.interval * (total + 1) : LoopClock::time_point::max();
  LoopClock::time_point window_close = LoopClock::time_point::max();
  if (!paced) SleepUntil(start, stop);

  LoopRun run;
  std::string error;
  for (std::int64_t i = 0; i < total; ++i) {
    const LoopClock::time_point due = start + plan.interval * i;
    if (paced && !SleepUntil(due, stop)) return Ended(std::move(run), LoopEnd::kStopped, "");
    if (StopAsked(stop)) return Ended(std::move(run), LoopEnd::kStopped, "");
    if (!work.Prepare(i, &error)) return Ended(std::move(run), LoopEnd::kFailed, error);
    if (i == warmup) {
      progress.MeasuringStarts();
      if (plan.read_process_cpu) run.cpu_start_ns = ProcessCpuTimeNs();
      if (time_boxed) window_close = LoopClock::now() + plan.measuring_time;
    }
    const LoopClock::time_point begin = LoopClock::now();
    if (begin > give_up) {
      run.unstarted = total - std::max(i, warmup);
      break;
    }
    if (begin >= window_close) break;
    if (!work.Run(i, &error)) return Ended(std::move(run), LoopEnd::kFailed, error);
    const LoopClock::time_point end = LoopClock::now();
    if (plan.read_process_cpu && i + 1 == total) run.cpu_end_ns = ProcessCpuTimeNs();
    const bool is_measured = i >= warmup;
    if (is_measured) {
      if (i == warmup) run.window_start = begin;
      run.window_end = end;
      if (plan.keep_samples) run.samples_us.push_back(LatencySampleUs(begin, end));
    }
    work.Done(FrameTimes{i, is_measured, paced ? due : begin, begin, end});
    // Inside the measured window a frame only bumps a counter, the same work
    // with or without a terminal; the display is drawn after warm-up frames
    // and once the window has closed.
    progress.FrameDone();
    if (!is_measured) progress.Refresh();
  }
  progress.Refresh();
  return run;
}

}  // namespace tarnwick
