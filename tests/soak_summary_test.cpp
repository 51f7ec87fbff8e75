#include "capacity/soak/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::capacity {
namespace {

// Intervals of one second each: `items` done in each, every clock and zone
// as given, the resident size `rss_kb[i]`.
SoakRun OneSecondIntervals(const std::vector<std::int64_t>& items,
                           const std::vector<std::int64_t>& rss_kb = {}) {
  SoakRun run;
  run.clocks_at_start.cpufreq_khz = {{"policy0", 1800000}, {"policy4", 2208000}};
  run.clocks_at_start.devfreq_hz = {{"27700000.npu", 950000000}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    SoakInterval interval;
    interval.index = static_cast<int>(i) + 1;
    interval.start_s = static_cast<double>(i);
    interval.end_s = static_cast<double>(i + 1);
    interval.items = items[i];
    interval.latency_sum_us = static_cast<std::uint64_t>(items[i]) * 2000;
    interval.clocks = run.clocks_at_start;
    interval.clocks.thermal_mc = {{"thermal_zone0", 40000}, {"thermal_zone1", 41000}};
    if (i < rss_kb.size()) interval.rss_kb = rss_kb[i];
    run.intervals.push_back(interval);
  }
  return run;
}

TEST(SoakSummary, ComparesTheFirstAndLastWindows) {
  // Four seconds: windows of two, the first at 30/s, the last at 15/s.
  const SoakSummary s = SummariseSoak(OneSecondIntervals({30, 30, 15, 15}), {});
  EXPECT_DOUBLE_EQ(s.window_s, 2.0);
  EXPECT_DOUBLE_EQ(s.first_window_rate, 30.0);
  EXPECT_DOUBLE_EQ(s.last_window_rate, 15.0);
  EXPECT_DOUBLE_EQ(*s.throughput_ratio, 0.5);
  EXPECT_EQ(s.items, 90);
  EXPECT_DOUBLE_EQ(s.mean_ms, 2.0);

  // Ten minutes: the windows are a minute long.
  const SoakSummary minutes =
      SummariseSoak(OneSecondIntervals(std::vector<std::int64_t>(600, 30)), {});
  EXPECT_DOUBLE_EQ(minutes.window_s, kSoakWindowSeconds);
  EXPECT_DOUBLE_EQ(*minutes.throughput_ratio, 1.0);

  // Nothing done in the first window: no ratio rather than an infinite one.
  EXPECT_FALSE(SummariseSoak(OneSecondIntervals({0, 0, 5, 5}), {}).throughput_ratio);
}

TEST(SoakSummary, NamesTheHottestZoneAndTheFirstClockThatFell) {
  SoakRun run = OneSecondIntervals({30, 30, 30, 30});
  run.intervals[1].clocks.thermal_mc[1].second = 71000;
  run.intervals[3].clocks.thermal_mc[1].second = 71000;  // as hot, later: the first is kept
  run.intervals[2].clocks.devfreq_hz[0].second = 600000000;
  run.intervals[3].clocks.cpufreq_khz[1].second = 1800000;
  boardstate::ThermalZone zone;
  zone.name = "thermal_zone1";
  zone.type = "bigcore-thermal";
  const SoakSummary s = SummariseSoak(run, {zone});
  ASSERT_TRUE(s.hottest);
  EXPECT_EQ(s.hottest->zone, "thermal_zone1");
  EXPECT_EQ(s.hottest->type, "bigcore-thermal");
  EXPECT_EQ(s.hottest->temp_mc, 71000);
  EXPECT_DOUBLE_EQ(s.hottest->at_s, 2.0);
  ASSERT_TRUE(s.first_clock_drop);
  EXPECT_EQ(s.first_clock_drop->interval, 3);
  EXPECT_EQ(s.first_clock_drop->clock, "27700000.npu");
  EXPECT_EQ(s.first_clock_drop->start, 950000000);
  EXPECT_EQ(s.first_clock_drop->value, 600000000);
  EXPECT_EQ(s.first_clock_drop->unit, "Hz");
}

TEST(SoakSummary, UnreadableClocksAreNoDrop) {
  SoakRun run = OneSecondIntervals({30, 30});
  run.intervals[1].clocks.cpufreq_khz[0].second.reset();
  run.clocks_at_start.cpufreq_khz[1].second.reset();
  run.intervals[1].clocks.cpufreq_khz[1].second = 1;
  EXPECT_FALSE(SummariseSoak(run, {}).first_clock_drop);
}

TEST(SoakSummary, MemoryGrowthFromTheEndOfTheFirstWindow) {
  const struct {
    std::vector<std::int64_t> rss_kb;
    bool warned;
  } cases[] = {
      // The first window's own growth (start-up) does not count.
      {{1000, 50000, 50000, 52000}, false},   // +4%
      {{50000, 50000, 51000, 53000}, true},   // +6%
      {{50000, 50000, 50000, 40000}, false},  // shrinking
  };
  for (const auto& c : cases) {
    const SoakSummary s = SummariseSoak(OneSecondIntervals({30, 30, 30, 30}, c.rss_kb), {});
    EXPECT_EQ(*s.rss_start_kb, c.rss_kb[1]);
    EXPECT_EQ(*s.rss_end_kb, c.rss_kb[3]);
    const std::optional<std::string> warning = MemoryGrowthWarning(s);
    EXPECT_EQ(warning.has_value(), c.warned) << c.rss_kb[3];
    if (warning) {
      EXPECT_EQ(
          *warning,
          "memory grows during the soak: resident 50000 KiB at 2 s, 53000 KiB at 4 s (+6.0%)");
    }
  }
}

TEST(SoakSummary, EnergyAddsEverySensorOverItsIntervals) {
  SoakRun run = OneSecondIntervals({30, 30, 30, 20});
  run.power_sensors = {"ina226", "board"};
  for (SoakInterval& interval : run.intervals) interval.power = {{2.5, 3.0}, {1.0, 1.0}};
  run.intervals[3].end_s = 3.5;              // a last, shorter interval
  run.intervals[2].power[1].mean_w.reset();  // a sensor that failed once
  const SoakSummary s = SummariseSoak(run, {});
  ASSERT_EQ(s.energy_by_sensor_j.size(), 2u);
  EXPECT_DOUBLE_EQ(*s.energy_by_sensor_j[0], 2.5 * 3.5);
  EXPECT_DOUBLE_EQ(*s.energy_by_sensor_j[1], 1.0 * 2.5);
  EXPECT_DOUBLE_EQ(*s.energy_j, 8.75 + 2.5);
  EXPECT_DOUBLE_EQ(*s.energy_per_item_mj, (8.75 + 2.5) * 1000.0 / 110.0);

  run.power_sensors.clear();
  EXPECT_FALSE(SummariseSoak(run, {}).energy_j);
}

}  // namespace
}  // namespace tarnwick::capacity
