// The figures a soak's reports open with, drawn from its intervals alone:
// how the throughput held from the first minute to the last, the hottest
// zone, the first clock that fell, how the memory grew, the missed deadlines
// and the energy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capacity/soak_run.h"
#include "system/system_state.h"

namespace tarnwick::capacity {

// The comparison windows are a minute long, or half the soak when it is
// shorter than two minutes, so that the first and the last never overlap.
inline constexpr double kSoakWindowSeconds = 60.0;
// Resident memory growing by more than this (percent) from the end of the
// first window to the end of the soak is called growth.
inline constexpr double kMemoryGrowthPercent = 5.0;
// Said once, in the log and the summary, instead of power figures.
inline constexpr const char* kNoPowerSensor = "no power sensor on this board";

struct HottestZone {
  std::string zone;  // "thermal_zone0"
  std::string type;  // "soc-thermal"; empty when unknown
  std::int64_t temp_mc = 0;
  double at_s = 0.0;  // the end of the interval it was read at
};

struct ClockDrop {
  int interval = 0;
  double at_s = 0.0;
  std::string clock;  // "policy4", "27700000.npu"
  std::string kind;   // "cpufreq" or "devfreq"
  std::int64_t start = 0;
  std::int64_t value = 0;
  std::string unit;  // "kHz" or "Hz"
};

struct SoakSummary {
  double measured_s = 0.0;
  double window_s = 0.0;
  std::int64_t items = 0;
  std::int64_t missed = 0;
  double rate = 0.0;  // items per second over the soak
  double mean_ms = 0.0;
  double worst_p95_ms = 0.0;  // the highest p95 of any interval
  double first_window_rate = 0.0;
  double last_window_rate = 0.0;
  std::optional<double> throughput_ratio;  // last over first
  std::optional<HottestZone> hottest;
  std::optional<ClockDrop> first_clock_drop;
  std::optional<std::int64_t> rss_start_kb, rss_end_kb;
  std::optional<double> rss_growth_pct;
  double missed_per_minute = 0.0;
  std::vector<std::optional<double>> energy_by_sensor_j;  // per power sensor
  std::optional<double> energy_j;                         // the sensors' sum
  std::optional<double> energy_per_item_mj;
};

// `zones`: the run's thermal zones, which give each zone its type.
SoakSummary SummariseSoak(const SoakRun& run, const std::vector<boardstate::ThermalZone>& zones);

// The WARN text when the memory grew beyond kMemoryGrowthPercent.
std::optional<std::string> MemoryGrowthWarning(const SoakSummary& summary);

}  // namespace tarnwick::capacity
