#include "capacity/harness/harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/interrupt.h"
#include "tests/support/wait_bounds.h"

namespace tarnwick::capacity {
namespace {

using std::chrono::milliseconds;

// A step of sleep: 2 ms keeps 100 fps with room to spare.
class SleepingWorkload : public Workload {
 public:
  explicit SleepingWorkload(milliseconds step) : step_(step) {}
  bool Open(std::string*) override { return true; }
  bool Step(std::int64_t, std::string*) override {
    std::this_thread::sleep_for(step_);
    return true;
  }

 private:
  milliseconds step_;
};

WorkloadFactory Sleepers(milliseconds step = milliseconds(2)) {
  return [step](int) { return std::make_unique<SleepingWorkload>(step); };
}

HarnessSettings PacedAt100Fps(milliseconds measuring) {
  HarnessSettings settings;
  settings.plan.interval = milliseconds(10);
  settings.plan.measuring_time = measuring;
  settings.time_limit = TimeLimitFor(settings.plan);
  return settings;
}

// Frames of 300 ms, and the first one to start asks for the stop: an
// instance sees it only once its frame is done.
class InterruptingWorkload : public Workload {
 public:
  bool Open(std::string*) override { return true; }
  bool Step(std::int64_t, std::string*) override {
    osmerel::RequestInterrupt();
    std::this_thread::sleep_for(milliseconds(300));
    return true;
  }
};

TEST(CapacityHarness, AnInterruptLeavesTheInstancesTimeToStop) {
  const int abandoned = AbandonedInstances();
  const tarnwick::Run row = RunConfiguration(
      2, [](int) { return std::make_unique<InterruptingWorkload>(); },
      PacedAt100Fps(milliseconds(5000)));
  osmerel::ClearInterrupt();
  EXPECT_EQ(row.error, osmerel::kInterruptedError);
  // Each instance sees the stop within its frame: none is left running.
  EXPECT_EQ(AbandonedInstances(), abandoned);
}

TEST(CapacityHarness, AWatchSeesEveryFrameAndTicksFromTheStart) {
  std::mutex mutex;
  Clock::time_point start{};
  int starts = 0, frames = 0, frames_before_start = 0, ticks = 0;
  HarnessWatch watch;
  watch.period = milliseconds(100);
  watch.started = [&](Clock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex);
    start = at;
    ++starts;
  };
  watch.frame_done = [&](int, const FrameTimes& times, bool) {
    std::lock_guard<std::mutex> lock(mutex);
    if (starts == 0 || times.due < start) ++frames_before_start;
    if (times.measured) ++frames;
  };
  watch.tick = [&](Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_GE(now, start + watch.period * (ticks + 1));
    ++ticks;
    return std::string();
  };
  HarnessSettings settings = PacedAt100Fps(milliseconds(1000));
  settings.watch = &watch;
  const tarnwick::Run row = RunConfiguration(2, Sleepers(), settings);
  ASSERT_TRUE(row.success) << row.error;
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(frames_before_start, 0);
  EXPECT_EQ(frames, row.streams().frames);
  // Ten periods fit in the run; the last may fall after the instances left.
  EXPECT_GE(ticks, 8);
  EXPECT_LE(ticks, 12);
}

TEST(CapacityHarness, ATickThatFindsAFaultEndsTheConfiguration) {
  HarnessWatch watch;
  watch.period = milliseconds(50);
  std::atomic<int> ticks{0};
  watch.tick = [&](Clock::time_point) {
    return ++ticks == 3 ? std::string("Instance 2: no frame finished for 10.0 s") : std::string();
  };
  HarnessSettings settings = PacedAt100Fps(milliseconds(10000));
  settings.watch = &watch;
  const auto began = Clock::now();
  const tarnwick::Run row = RunConfiguration(2, Sleepers(), settings);
  // The third tick falls at 150 ms of a 10 s configuration; the bound is room
  // for a starved machine.
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
  EXPECT_FALSE(row.success);
  EXPECT_EQ(row.error, "Instance 2: no frame finished for 10.0 s");
  EXPECT_EQ(ticks, 3);
}

// One instance whose third frame is stuck for 3 s, beyond the harness's 2 s of
// grace: abandoned when a tick ends the configuration, it comes back later,
// after the caller's watch is gone, and must not call it. It is destroyed
// once its thread is past every call of the watch.
class StuckOnceWorkload : public Workload {
 public:
  explicit StuckOnceWorkload(std::promise<void>* gone) : gone_(gone) {}
  ~StuckOnceWorkload() override { gone_->set_value(); }
  bool Open(std::string*) override { return true; }
  bool Step(std::int64_t frame, std::string*) override {
    std::this_thread::sleep_for(frame == 2 ? milliseconds(3000) : milliseconds(2));
    return true;
  }

 private:
  std::promise<void>* gone_;
};

TEST(CapacityHarness, AnAbandonedInstanceNeverReachesTheWatchAgain) {
  static std::atomic<bool> watch_gone{false};
  static std::atomic<int> calls_after{0};
  // Outlives the test: the abandoned thread may still hold it.
  static std::promise<void> gone;
  {
    HarnessWatch watch;
    watch.period = milliseconds(50);
    watch.frame_done = [](int, const FrameTimes&, bool) {
      if (watch_gone) ++calls_after;
    };
    watch.tick = [](Clock::time_point) { return std::string("stalled"); };
    HarnessSettings settings = PacedAt100Fps(milliseconds(5000));
    settings.watch = &watch;
    const int abandoned = AbandonedInstances();
    const tarnwick::Run row = RunConfiguration(
        1, [](int) { return std::make_unique<StuckOnceWorkload>(&gone); }, settings);
    EXPECT_EQ(row.error, "stalled");
    ASSERT_EQ(AbandonedInstances(), abandoned + 1);
    watch_gone = true;
  }
  ASSERT_EQ(gone.get_future().wait_for(milliseconds(testsupport::kBackgroundWaitMs)),
            std::future_status::ready);
  EXPECT_EQ(calls_after, 0);
}

}  // namespace
}  // namespace tarnwick::capacity
