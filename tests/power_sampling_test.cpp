#include "runcore/power_sampling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "runcore/timed_loop.h"
#include "system/power_sensors.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Frame i leaves i + 1 watts in the sensor's file once its call is done, so
// a reading tells which frame it followed.
struct FramesSettingPower : FrameWork {
  explicit FramesSettingPower(std::string input) : file(std::move(input)) {}
  bool Run(std::int64_t, std::string*) override { return true; }
  void Done(const FrameTimes& times) override {
    std::ofstream(file, std::ios::trunc) << (times.frame + 1) * 1000000 << "\n";
  }
  std::string file;
};

struct CountingDisplay : ProgressObserver {
  int starts = 0;
  int frames = 0;
  int refreshes = 0;
  void MeasuringStarts() override { ++starts; }
  void FrameDone() override { ++frames; }
  void Refresh() override { ++refreshes; }
};

// One power sensor's device, made before the sensors look for it.
struct OneSensor {
  explicit OneSensor(const std::string& root) {
    const fs::path device = fs::path(root) / "sys/class/hwmon/hwmon0";
    fs::create_directories(device);
    std::ofstream(device / "name") << "ina226\n";
    input = device / "power1_input";
    std::ofstream(input) << "0\n";
  }
  std::string input;
};

class PowerSamplingTest : public ::testing::Test {
 protected:
  // Runs `warmup` + `measured` frames through the sampler.
  void Run(std::int64_t warmup, std::int64_t measured, PowerSampling::Clock::duration interval) {
    FramesSettingPower frames(sensor_.input);
    PowerSampling sampling(sensors_, &tally_, display_, interval);
    LoopPlan plan;
    plan.warmup_frames = warmup;
    plan.measured_frames = measured;
    RunTimedLoop(plan, LoopClock::now(), frames, nullptr, sampling);
  }

  testsupport::TempDir root_;
  const OneSensor sensor_{root_.path()};
  const boardstate::PowerSensors sensors_{root_.path()};
  boardstate::PowerTally tally_{1};
  CountingDisplay display_;
};

TEST_F(PowerSamplingTest, ReadsAfterEveryMeasuredFrameAndNoWarmUpFrame) {
  ASSERT_EQ(sensors_.names(), std::vector<std::string>{"ina226"});
  Run(2, 3, PowerSampling::Clock::duration::zero());
  EXPECT_DOUBLE_EQ(tally_.Mean(0).value(), 4.0) << "frames 2, 3 and 4: 3, 4 and 5 W";
  EXPECT_DOUBLE_EQ(tally_.Peak(0).value(), 5.0);
  // The display sees every call, as without the sampler.
  EXPECT_EQ(display_.starts, 1);
  EXPECT_EQ(display_.frames, 5);
  EXPECT_EQ(display_.refreshes, 3);
}

TEST_F(PowerSamplingTest, ReadsAtMostOncePerIntervalStartingWithTheFirstMeasuredFrame) {
  Run(1, 20, std::chrono::hours(1));
  EXPECT_DOUBLE_EQ(tally_.Mean(0).value(), 2.0) << "frame 1 only";
  EXPECT_DOUBLE_EQ(tally_.Peak(0).value(), 2.0);
}

TEST_F(PowerSamplingTest, NoMeasuredFrameNoReading) {
  Run(3, 0, PowerSampling::Clock::duration::zero());
  EXPECT_EQ(tally_.Mean(0), std::nullopt);
  EXPECT_EQ(display_.frames, 3);
}

}  // namespace
}  // namespace tarnwick
