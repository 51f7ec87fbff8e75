#include "capacity/soak/summary.h"

#include <algorithm>
#include <cstdio>

#include "capacity/soak/columns.h"

namespace tarnwick::capacity {
namespace {

double RateOf(const std::vector<const SoakInterval*>& window) {
  std::int64_t items = 0;
  double seconds = 0.0;
  for (const SoakInterval* interval : window) {
    items += interval->items;
    seconds += interval->Seconds();
  }
  return seconds > 0 ? static_cast<double>(items) / seconds : 0.0;
}

void Throughput(const std::vector<SoakInterval>& intervals, SoakSummary* summary) {
  std::vector<const SoakInterval*> first, last;
  for (const SoakInterval& interval : intervals) {
    if (interval.end_s <= summary->window_s + 1e-6 || first.empty()) first.push_back(&interval);
    if (interval.start_s >= summary->measured_s - summary->window_s - 1e-6) {
      last.push_back(&interval);
    }
  }
  if (last.empty()) last.push_back(&intervals.back());
  summary->first_window_rate = RateOf(first);
  summary->last_window_rate = RateOf(last);
  if (summary->first_window_rate > 0) {
    summary->throughput_ratio = summary->last_window_rate / summary->first_window_rate;
  }
}

std::string ZoneType(const std::string& zone, const std::vector<boardstate::ThermalZone>& zones) {
  for (const boardstate::ThermalZone& known : zones) {
    if (known.name == zone && known.type) return *known.type;
  }
  return "";
}

void Hottest(const std::vector<SoakInterval>& intervals,
             const std::vector<boardstate::ThermalZone>& zones, SoakSummary* summary) {
  for (const SoakInterval& interval : intervals) {
    for (const auto& [zone, temp] : interval.clocks.thermal_mc) {
      if (!temp || (summary->hottest && *temp <= summary->hottest->temp_mc)) continue;
      summary->hottest = HottestZone{zone, ZoneType(zone, zones), *temp, interval.end_s};
    }
  }
}

std::optional<ClockDrop> DropIn(const SoakInterval& interval, const boardstate::NamedValues& now,
                                const boardstate::NamedValues& start, const char* kind,
                                const char* unit) {
  for (const auto& [name, value] : now) {
    const std::optional<std::int64_t> reference = ValueOf(start, name);
    if (value && reference && *value < *reference) {
      return ClockDrop{interval.index, interval.end_s, name, kind, *reference, *value, unit};
    }
  }
  return std::nullopt;
}

void FirstClockDrop(const SoakRun& run, SoakSummary* summary) {
  const boardstate::StateSample& start = run.clocks_at_start;
  for (const SoakInterval& interval : run.intervals) {
    summary->first_clock_drop =
        DropIn(interval, interval.clocks.cpufreq_khz, start.cpufreq_khz, "cpufreq", "kHz");
    if (!summary->first_clock_drop) {
      summary->first_clock_drop =
          DropIn(interval, interval.clocks.devfreq_hz, start.devfreq_hz, "devfreq", "Hz");
    }
    if (summary->first_clock_drop) return;
  }
}

// From the end of the first window (the start of the second minute) to the
// last reading.
void MemoryGrowth(const std::vector<SoakInterval>& intervals, SoakSummary* summary) {
  for (const SoakInterval& interval : intervals) {
    if (!interval.rss_kb) continue;
    if (!summary->rss_start_kb && interval.end_s >= summary->window_s - 1e-6) {
      summary->rss_start_kb = interval.rss_kb;
    }
    summary->rss_end_kb = interval.rss_kb;
  }
  if (summary->rss_start_kb && summary->rss_end_kb && *summary->rss_start_kb > 0) {
    summary->rss_growth_pct = 100.0 *
                              static_cast<double>(*summary->rss_end_kb - *summary->rss_start_kb) /
                              static_cast<double>(*summary->rss_start_kb);
  }
}

void Energy(const SoakRun& run, SoakSummary* summary) {
  for (std::size_t sensor = 0; sensor < run.power_sensors.size(); ++sensor) {
    std::optional<double> joules;
    for (const SoakInterval& interval : run.intervals) {
      if (sensor >= interval.power.size() || !interval.power[sensor].mean_w) continue;
      joules = joules.value_or(0.0) + *interval.power[sensor].mean_w * interval.Seconds();
    }
    summary->energy_by_sensor_j.push_back(joules);
    if (joules) summary->energy_j = summary->energy_j.value_or(0.0) + *joules;
  }
  if (summary->energy_j && summary->items > 0) {
    summary->energy_per_item_mj = *summary->energy_j * 1000.0 / static_cast<double>(summary->items);
  }
}

void Totals(const std::vector<SoakInterval>& intervals, SoakSummary* summary) {
  std::uint64_t latency_sum_us = 0;
  for (const SoakInterval& interval : intervals) {
    summary->items += interval.items;
    summary->missed += interval.missed;
    latency_sum_us += interval.latency_sum_us;
    summary->worst_p95_ms = std::max(summary->worst_p95_ms, interval.p95_ms);
  }
  summary->measured_s = intervals.back().end_s;
  if (summary->measured_s > 0) {
    summary->rate = static_cast<double>(summary->items) / summary->measured_s;
    summary->missed_per_minute = static_cast<double>(summary->missed) * 60.0 / summary->measured_s;
  }
  if (summary->items > 0) {
    summary->mean_ms =
        static_cast<double>(latency_sum_us) / 1000.0 / static_cast<double>(summary->items);
  }
}

}  // namespace

SoakSummary SummariseSoak(const SoakRun& run, const std::vector<boardstate::ThermalZone>& zones) {
  SoakSummary summary;
  if (run.intervals.empty()) return summary;
  Totals(run.intervals, &summary);
  summary.window_s = std::min(kSoakWindowSeconds, summary.measured_s / 2.0);
  Throughput(run.intervals, &summary);
  Hottest(run.intervals, zones, &summary);
  FirstClockDrop(run, &summary);
  MemoryGrowth(run.intervals, &summary);
  Energy(run, &summary);
  return summary;
}

std::optional<std::string> MemoryGrowthWarning(const SoakSummary& summary) {
  if (!summary.rss_growth_pct || *summary.rss_growth_pct <= kMemoryGrowthPercent) {
    return std::nullopt;
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "memory grows during the soak: resident %lld KiB at %.0f s, %lld KiB at %.0f s "
                "(+%.1f%%)",
                static_cast<long long>(*summary.rss_start_kb), summary.window_s,
                static_cast<long long>(*summary.rss_end_kb), summary.measured_s,
                *summary.rss_growth_pct);
  return std::string(text);
}

}  // namespace tarnwick::capacity
