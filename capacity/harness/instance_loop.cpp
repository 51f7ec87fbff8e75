#include "capacity/harness/instance_loop.h"

namespace tarnwick::capacity {
namespace {

// The workload's whole step is the frame's timed work: a camera's picture
// arriving is part of what a live stream has to keep up with.
class WorkloadFrames : public FrameWork {
 public:
  WorkloadFrames(Workload& workload, DeadlineBook& book, const FrameHook& hook)
      : workload_(workload), book_(book), hook_(hook) {}

  bool Run(std::int64_t frame, std::string* error) override { return workload_.Step(frame, error); }

  void Done(const FrameTimes& times) override {
    if (times.measured) book_.Record(times.due, times.begin, times.end);
    if (hook_) hook_(times, book_.IsLate(times.due, times.end));
  }

 private:
  Workload& workload_;
  DeadlineBook& book_;
  const FrameHook& hook_;
};

}  // namespace

LoopResult RunInstanceLoop(const LoopPlan& plan, Clock::time_point start,
                           const std::atomic<bool>& stop, Workload& workload,
                           const FrameHook& frame_hook) {
  const bool paced = plan.interval.count() > 0;
  DeadlineBook book(paced ? plan.interval : Clock::duration::zero(),
                    paced ? MeasuredFrames(plan) : 0, plan.keep_samples);
  WorkloadFrames frames(workload, book, frame_hook);
  LoopPlan own_plan = plan;
  own_plan.keep_samples = false;
  const LoopRun run = RunTimedLoop(own_plan, start, frames, &stop);
  book.CountUnprocessed(run.unstarted);
  LoopResult result;
  result.completed = run.end == LoopEnd::kCompleted;
  result.error = run.end == LoopEnd::kStopped ? "Stopped" : run.error;
  if (run.end == LoopEnd::kFailed) result.error_detail = workload.FailureCause();
  result.figures = book.Figures();
  result.sustained = result.completed && book.Sustained();
  return result;
}

}  // namespace tarnwick::capacity
