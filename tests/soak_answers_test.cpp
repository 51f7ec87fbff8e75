#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capacity/soak/answers.h"

namespace tarnwick::capacity {
namespace {

// A 4 s soak of one 720p30 MJPEG encoder in one-second intervals, 30
// frames each, on a board whose clocks and sensors are as given.
CapacityReport FourSecondSoak(const boardstate::NamedValues& cpufreq_khz,
                              const std::vector<std::string>& sensors) {
  CapacityReport report;
  CapacityOptions& o = report.options;
  o.mode = Mode::kSoak;
  o.workload = Mode::kEncode;
  o.codec = "mjpg";
  o.resolution = "720p";
  o.seconds = 4;
  report.soak.clocks_at_start.cpufreq_khz = cpufreq_khz;
  report.soak.power_sensors = sensors;
  for (int i = 0; i < 4; ++i) {
    SoakInterval interval;
    interval.index = i + 1;
    interval.start_s = i;
    interval.end_s = i + 1;
    interval.items = 30;
    interval.missed = i == 3 ? 2 : 0;
    interval.clocks.cpufreq_khz = cpufreq_khz;
    interval.rss_kb = 1000;
    for (std::size_t s = 0; s < sensors.size(); ++s) interval.power.push_back({3.0, 3.5});
    report.soak.intervals.push_back(interval);
  }
  return report;
}

TEST(SoakAnswers, SayWhatWasReadAndWhatWasNot) {
  const std::vector<std::string> bare = SoakAnswerLines(FourSecondSoak({}, {}));
  EXPECT_EQ(bare,
            (std::vector<std::string>{
                "MJPEG 720p30 encode x1 for 4 s: last 2.0 s 30.0 fps against first 2.0 s "
                "30.0 fps (1.00x)",
                "Hottest zone: no thermal zone could be read", "Clocks: no clock could be read",
                "Memory: resident 1000 KiB after the first 2.0 s, 1000 KiB at the end (+0.0%)",
                "Missed deadlines: 30.0 per minute (2 of 120 frames late)",
                "Energy: no power sensor on this board"}));

  const std::vector<std::string> board =
      SoakAnswerLines(FourSecondSoak({{"policy0", 1800000}}, {"ina226"}));
  EXPECT_EQ(board[2], "Clocks: none fell below its starting value");
  EXPECT_EQ(board[5], "Energy: 12.0 J over 4 s, 100.0 mJ per frame");
}

TEST(SoakAnswers, ASoakThatNeverRanSaysWhy) {
  CapacityReport report = FourSecondSoak({}, {});
  report.soak.intervals.clear();
  report.error = "Model file not found for yolov8n";
  EXPECT_EQ(SoakAnswerLines(report),
            (std::vector<std::string>{
                "MJPEG 720p30 encode x1: not measured (Model file not found for yolov8n)"}));
}

}  // namespace
}  // namespace tarnwick::capacity
