#include "capacity/instance_loop.h"

#include <algorithm>
#include <thread>

#include "common/interrupt.h"

namespace tarnwick::capacity {
namespace {

// Sleeps are cut into slices so that a stop is seen within one of them even
// at low frame rates.
constexpr Clock::duration kSleepSlice = std::chrono::milliseconds(20);

bool StopAsked(const std::atomic<bool>& stop) {
  return stop.load(std::memory_order_relaxed) || osmerel::InterruptRequested();
}

// False when a stop came first.
bool SleepUntil(Clock::time_point due, const std::atomic<bool>& stop) {
  for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
    if (StopAsked(stop)) return false;
    std::this_thread::sleep_until(std::min(due, now + kSleepSlice));
  }
  return true;
}

LoopResult Finish(const DeadlineBook& book, bool completed, std::string error) {
  LoopResult result;
  result.figures = book.Figures();
  result.completed = completed;
  result.sustained = completed && book.Sustained();
  result.error = std::move(error);
  return result;
}

LoopResult RunPaced(const LoopPlan& plan, Clock::time_point start, const std::atomic<bool>& stop,
                    Workload& workload) {
  const std::int64_t measured = MeasuredFrames(plan);
  const std::int64_t total = plan.warmup_frames + measured;
  // A stream this far behind has missed everything that is left.
  const Clock::time_point give_up = start + plan.interval * (total + 1);
  DeadlineBook book(plan.interval, measured);
  std::string error;
  for (std::int64_t i = 0; i < total; ++i) {
    const Clock::time_point due = start + plan.interval * i;
    if (!SleepUntil(due, stop) || StopAsked(stop)) return Finish(book, false, "Stopped");
    const Clock::time_point begin = Clock::now();
    if (begin > give_up) {
      book.CountUnprocessed(total - std::max(i, plan.warmup_frames));
      break;
    }
    if (!workload.Step(i, &error)) return Finish(book, false, error);
    if (i >= plan.warmup_frames) book.Record(due, begin, Clock::now());
  }
  return Finish(book, true, "");
}

LoopResult RunUnpaced(const LoopPlan& plan, const std::atomic<bool>& stop, Workload& workload) {
  DeadlineBook book(Clock::duration::zero(), 0);
  std::string error;
  Clock::time_point window_end = Clock::time_point::max();
  for (std::int64_t i = 0;; ++i) {
    if (StopAsked(stop)) return Finish(book, false, "Stopped");
    if (i == plan.warmup_frames) window_end = Clock::now() + plan.measuring_time;
    const Clock::time_point begin = Clock::now();
    if (begin >= window_end) break;
    if (!workload.Step(i, &error)) return Finish(book, false, error);
    if (i >= plan.warmup_frames) book.Record(begin, begin, Clock::now());
  }
  return Finish(book, true, "");
}

}  // namespace

std::int64_t MeasuredFrames(const LoopPlan& plan) {
  if (plan.interval.count() <= 0) return 1;
  return std::max<std::int64_t>(1, plan.measuring_time / plan.interval);
}

LoopResult RunInstanceLoop(const LoopPlan& plan, Clock::time_point start,
                           const std::atomic<bool>& stop, Workload& workload) {
  if (plan.interval.count() > 0) return RunPaced(plan, start, stop, workload);
  SleepUntil(start, stop);
  return RunUnpaced(plan, stop, workload);
}

}  // namespace tarnwick::capacity
