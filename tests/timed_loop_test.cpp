#include "runcore/timed_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

using std::chrono::milliseconds;

// Records what the loop asked of it; frame `fail_at` fails, and every call
// takes `work` of wall time.
struct ScriptedFrames : FrameWork {
  std::int64_t fail_at = -1;
  LoopClock::duration work{};
  std::vector<std::int64_t> prepared;
  std::vector<FrameTimes> done;

  bool Prepare(std::int64_t frame, std::string*) override {
    prepared.push_back(frame);
    return true;
  }
  bool Run(std::int64_t frame, std::string* error) override {
    if (work.count() > 0) std::this_thread::sleep_for(work);
    if (frame != fail_at) return true;
    *error = "frame " + std::to_string(frame) + " broke";
    return false;
  }
  void Done(const FrameTimes& times) override { done.push_back(times); }
};

struct CountingProgress : ProgressObserver {
  int frames = 0;
  int refreshes = 0;
  void FrameDone() override { ++frames; }
  void Refresh() override { ++refreshes; }
};

LoopPlan CountedPlan(std::int64_t warmup, std::int64_t measured) {
  LoopPlan plan;
  plan.warmup_frames = warmup;
  plan.measured_frames = measured;
  plan.read_process_cpu = true;
  return plan;
}

TEST(TimedLoop, CountedPlanTimesEveryMeasuredFrameAndDrawsOnlyOutsideTheWindow) {
  ScriptedFrames frames;
  CountingProgress progress;
  const LoopRun run = RunTimedLoop(CountedPlan(2, 3), LoopClock::now(), frames, nullptr, progress);

  EXPECT_EQ(run.end, LoopEnd::kCompleted);
  EXPECT_EQ(frames.prepared, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(frames.done.size(), 5u);
  for (const FrameTimes& times : frames.done) {
    EXPECT_EQ(times.measured, times.frame >= 2) << times.frame;
    EXPECT_EQ(times.due, times.begin) << "unpaced frames are due when they start";
  }
  EXPECT_EQ(run.samples_us.size(), 3u);
  EXPECT_EQ(run.window_start, frames.done[2].begin);
  EXPECT_EQ(run.window_end, frames.done[4].end);
  EXPECT_GT(run.cpu_start_ns, 0);
  EXPECT_GE(run.cpu_end_ns, run.cpu_start_ns);
  EXPECT_EQ(progress.frames, 5);
  EXPECT_EQ(progress.refreshes, 3) << "after each warm-up frame and once at the end";
}

TEST(TimedLoop, WithoutKeptSamplesTheWindowAndCpuTimeAreStillMeasured) {
  ScriptedFrames frames;
  LoopPlan plan = CountedPlan(1, 4);
  plan.keep_samples = false;
  const LoopRun run = RunTimedLoop(plan, LoopClock::now(), frames);
  EXPECT_EQ(run.end, LoopEnd::kCompleted);
  EXPECT_TRUE(run.samples_us.empty());
  EXPECT_EQ(run.window_end, frames.done.back().end);
  EXPECT_GT(run.cpu_start_ns, 0);
}

TEST(TimedLoop, AFailingFrameEndsTheLoopWithItsError) {
  ScriptedFrames frames;
  frames.fail_at = 3;
  const LoopRun run = RunTimedLoop(CountedPlan(1, 10), LoopClock::now(), frames);
  EXPECT_EQ(run.end, LoopEnd::kFailed);
  EXPECT_EQ(run.error, "frame 3 broke");
  EXPECT_EQ(frames.done.size(), 3u);
  EXPECT_EQ(run.samples_us.size(), 2u);
}

TEST(TimedLoop, ARaisedStopRunsNothingMore) {
  ScriptedFrames frames;
  const std::atomic<bool> stop{true};
  const LoopRun run = RunTimedLoop(CountedPlan(0, 10), LoopClock::now(), frames, &stop);
  EXPECT_EQ(run.end, LoopEnd::kStopped);
  EXPECT_TRUE(frames.prepared.empty());
}

TEST(TimedLoop, APacedLoopFarBehindGivesUpOnTheFramesLeft) {
  ScriptedFrames frames;
  frames.work = milliseconds(4);
  LoopPlan plan;
  plan.interval = milliseconds(1);
  plan.measured_frames = 20;
  const LoopClock::time_point start = LoopClock::now();
  const LoopRun run = RunTimedLoop(plan, start, frames);

  EXPECT_EQ(run.end, LoopEnd::kCompleted);
  EXPECT_GT(run.unstarted, 0);
  EXPECT_EQ(static_cast<std::int64_t>(frames.done.size()) + run.unstarted, 20);
  for (const FrameTimes& times : frames.done) {
    EXPECT_EQ(times.due, start + plan.interval * times.frame);
    EXPECT_GE(times.begin, times.due);
  }
}

TEST(TimedLoop, ATimeBoxedLoopRunsUntilItsMeasuringTimeIsUp) {
  ScriptedFrames frames;
  frames.work = milliseconds(1);
  LoopPlan plan;
  plan.warmup_frames = 2;
  plan.measuring_time = milliseconds(30);
  const LoopClock::time_point before = LoopClock::now();
  const LoopRun run = RunTimedLoop(plan, before, frames);

  EXPECT_EQ(run.end, LoopEnd::kCompleted);
  ASSERT_FALSE(run.samples_us.empty());
  EXPECT_EQ(frames.done.size(), run.samples_us.size() + 2);
  EXPECT_GE(LoopClock::now() - before, plan.measuring_time);
}

}  // namespace
}  // namespace tarnwick
