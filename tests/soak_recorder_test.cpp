#include "capacity/soak/recorder.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::capacity {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class SoakRecorderTest : public ::testing::Test {
 protected:
  SoakRecorderTest()
      : sampler_(RKBENCH_SYSTEM_FIXTURE),
        recorder_(2, seconds(4), seconds(1), seconds(10), &sampler_, &run_) {
    recorder_.Start(t0_);
  }

  // A measured frame of `instance` that ran from `begin_ms` for `work_ms`.
  void Frame(int instance, int begin_ms, int work_ms, bool late = false) {
    const Clock::time_point begin = t0_ + milliseconds(begin_ms);
    recorder_.FrameDone(instance, FrameTimes{0, true, begin, begin, begin + milliseconds(work_ms)},
                        late);
  }
  std::string Tick(int at_ms) { return recorder_.Tick(t0_ + milliseconds(at_ms)); }

  const Clock::time_point t0_ = Clock::now();
  SoakSampler sampler_;
  SoakRun run_;
  SoakRecorder recorder_;
};

TEST_F(SoakRecorderTest, IntervalsCloseOnTheGridWithTheirOwnFrames) {
  Frame(0, 0, 10);
  Frame(1, 100, 30, true);
  EXPECT_EQ(Tick(800), "");  // before the first boundary: nothing closes
  EXPECT_TRUE(run_.intervals.empty());
  Frame(0, 900, 20);
  EXPECT_EQ(Tick(1030), "");  // a late tick closes where it runs
  Frame(1, 1500, 10);
  EXPECT_EQ(Tick(2000), "");
  ASSERT_EQ(run_.intervals.size(), 2u);
  const SoakInterval& first = run_.intervals[0];
  EXPECT_EQ(first.index, 1);
  EXPECT_DOUBLE_EQ(first.start_s, 0.0);
  EXPECT_DOUBLE_EQ(first.end_s, 1.03);
  EXPECT_EQ(first.items, 3);
  EXPECT_EQ(first.missed, 1);
  EXPECT_DOUBLE_EQ(first.mean_ms, 20.0);
  EXPECT_EQ(first.latency_sum_us, 60000u);
  EXPECT_FALSE(first.clocks.thermal_mc.empty()) << "read from the board at the close";
  EXPECT_TRUE(first.rss_kb);
  // The grid stays at whole intervals from the start, whatever the late tick.
  EXPECT_DOUBLE_EQ(run_.intervals[1].start_s, 1.03);
  EXPECT_DOUBLE_EQ(run_.intervals[1].end_s, 2.0);
  EXPECT_EQ(run_.intervals[1].items, 1);
}

TEST_F(SoakRecorderTest, TheLastIntervalIsFinishedWithoutTheResidentSize) {
  EXPECT_EQ(Tick(3000), "");
  Frame(0, 3500, 10);
  Frame(1, 3600, 10);
  EXPECT_EQ(Tick(4000), "") << "at the end the instances are closing: Finish closes it";
  ASSERT_EQ(run_.intervals.size(), 1u);
  recorder_.Finish(t0_ + milliseconds(4000));
  ASSERT_EQ(run_.intervals.size(), 2u);
  EXPECT_DOUBLE_EQ(run_.intervals[1].start_s, 3.0);
  EXPECT_EQ(run_.intervals[1].items, 2);
  EXPECT_FALSE(run_.intervals[1].rss_kb);
}

TEST_F(SoakRecorderTest, AnInstanceWithoutAFrameForTheStallLimitEndsTheSoak) {
  Frame(0, 1000, 10);
  Frame(1, 9000, 10);
  EXPECT_EQ(Tick(10000), "");
  // Instance 1's last frame ended at 1.01 s; instance 2 has just finished one.
  EXPECT_EQ(Tick(11100), "Instance 1: no frame finished for 10.1 s");
  // One that never finished a frame counts from the start.
  SoakRun run;
  SoakRecorder idle(1, seconds(60), seconds(5), seconds(10), &sampler_, &run);
  idle.Start(t0_);
  EXPECT_EQ(idle.Tick(t0_ + milliseconds(10500)), "Instance 1: no frame finished for 10.5 s");
}

}  // namespace
}  // namespace tarnwick::capacity
