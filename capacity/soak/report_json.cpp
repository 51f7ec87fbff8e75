/*
 * Builds the JSON entry of a soak. The recorded intervals are summarised, the totals are put into
 * an ordinary run record so that the shared entry writer can format it, and the soak's own summary
 * and interval list are then added to that object. A soak that failed before it started takes the
 * same path and comes out as a failed entry. Ordered JSON keeps the keys in the order they are
 * added.
 */
#include <optional>

#include <nlohmann/json.hpp>

#include "capacity/soak/columns.h"
#include "capacity/soak/reports.h"
#include "capacity/soak/summary.h"
#include "common/interrupt.h"
#include "runcore/result_file.h"
#include "runcore/run_entry_json.h"
#include "runcore/run_record.h"

namespace tarnwick::capacity {
namespace {

using nlohmann::ordered_json;

// An absent value becomes null and its key stays, so a reader can tell "not read" from zero.
template <typename T>
ordered_json Maybe(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Goes by the run's names and not by this interval's, so each interval has the same keys in the
// same order; a clock missing from one interval is null there. Without names the result is {} and
// not null.
ordered_json Values(const boardstate::NamedValues& values, const std::vector<std::string>& names) {
  ordered_json json = ordered_json::object();
  for (const std::string& name : names) json[name] = Maybe(ValueOf(values, name));
  return json;
}

ordered_json IntervalJson(const SoakInterval& i, const SoakRun& run, const SoakColumns& columns) {
  ordered_json json = {{"index", i.index},
                       {"start_s", i.start_s},
                       {"end_s", i.end_s},
                       {"items", i.items},
                       {"missed", i.missed},
                       {"rate", i.Rate()},
                       {"mean_ms", i.mean_ms},
                       {"p95_ms", i.p95_ms},
                       {"cpufreq_khz", Values(i.clocks.cpufreq_khz, columns.cpufreq)},
                       {"devfreq_hz", Values(i.clocks.devfreq_hz, columns.devfreq)},
                       {"thermal_mc", Values(i.clocks.thermal_mc, columns.thermal)},
                       {"rss_kb", Maybe(i.rss_kb)},
                       {"cma_free_kb", Maybe(i.cma_free_kb)}};
  // Without sensors the power_w key is left out altogether, unlike a failed reading, which is
  // null.
  if (run.power_sensors.empty()) return json;
  ordered_json power = ordered_json::object();
  for (std::size_t s = 0; s < run.power_sensors.size(); ++s) {
    // Sensors and figures are matched by position. A sensor beyond the end of this interval's
    // figures gets empty ones, so its mean and peak are null.
    const PowerFigures figures = s < i.power.size() ? i.power[s] : PowerFigures{};
    power[run.power_sensors[s]] = {{"mean", Maybe(figures.mean_w)},
                                   {"peak", Maybe(figures.peak_w)}};
  }
  json["power_w"] = std::move(power);
  return json;
}

ordered_json HottestJson(const std::optional<HottestZone>& hottest) {
  if (!hottest) return nullptr;
  // The library turns a braced list of pairs that each begin with a string into an object, not an
  // array.
  return {{"zone", hottest->zone},
          {"type", hottest->type},
          {"temp_mc", hottest->temp_mc},
          {"at_s", hottest->at_s}};
}

ordered_json DropJson(const std::optional<ClockDrop>& drop) {
  if (!drop) return nullptr;
  return {{"interval", drop->interval}, {"at_s", drop->at_s},   {"clock", drop->clock},
          {"kind", drop->kind},         {"start", drop->start}, {"value", drop->value},
          {"unit", drop->unit}};
}

// Readings that may be missing appear as null, but the three energy keys are there only when a
// total energy is known.
ordered_json SummaryJson(const SoakSummary& s, const SoakRun& run) {
  ordered_json json = {{"measured_s", s.measured_s},
                       {"window_s", s.window_s},
                       {"first_window_rate", s.first_window_rate},
                       {"last_window_rate", s.last_window_rate},
                       {"throughput_ratio", Maybe(s.throughput_ratio)},
                       {"hottest", HottestJson(s.hottest)},
                       {"first_clock_drop", DropJson(s.first_clock_drop)},
                       {"rss_start_kb", Maybe(s.rss_start_kb)},
                       {"rss_end_kb", Maybe(s.rss_end_kb)},
                       {"rss_growth_pct", Maybe(s.rss_growth_pct)},
                       {"missed_per_minute", s.missed_per_minute},
                       {"worst_interval_p95_ms", s.worst_p95_ms},
                       {"power_sensors", run.power_sensors}};
  if (s.energy_j) {
    ordered_json by_sensor = ordered_json::object();
    for (std::size_t i = 0; i < run.power_sensors.size(); ++i) {
      // Indexed without a bounds check: whenever the total is set, the summary must hold one entry
      // per power sensor, in the order of power_sensors.
      by_sensor[run.power_sensors[i]] = Maybe(s.energy_by_sensor_j[i]);
    }
    json["energy_j"] = *s.energy_j;
    json["energy_by_sensor_j"] = std::move(by_sensor);
    json["energy_per_item_mj"] = Maybe(s.energy_per_item_mj);
  }
  return json;
}

}  // namespace

ordered_json SoakEntryJson(const CapacityReport& report) {
  const SoakRun& run = report.soak;
  const Run& row = run.figures;
  const SoakSummary summary = SummariseSoak(run, report.context.system.thermal);
  const std::string name = SoakEntryName(report.options, run.cores);
  // A soak that never started (no model, no stream to decode, Ctrl-C while
  // preparing) is still the file's one entry, failed with why.
  const bool started = row.threads > 0;
  // The harness's error counts only if the soak started. Otherwise the report's error explains the
  // failure, and an empty one is taken to mean an interruption, because the set-up steps can stop
  // on Ctrl-C without setting an error.
  std::string error = row.error;
  if (!started) error = report.error.empty() ? osmerel::kInterruptedError : report.error;
  Run soak = EmptyRun(RunKind::kSoak, name);
  // Both parts are needed: a run that never started must not pass as a success, whatever its row
  // holds.
  soak.success = started && row.success;
  soak.error = error;
  soak.failure = row.failure;
  // Items, mean and rate come from the summary and not from the harness's row, so the entry agrees
  // with the "soak" object added below.
  soak.iterations = summary.items;
  soak.mean_ms = summary.mean_ms;
  // The soak reads no CPU time; the file has always carried the mean latency
  // here, and it stays until the harness measures one.
  soak.cpu_ms = summary.mean_ms;
  soak.rate = summary.rate;
  soak.threads = report.options.streams;
  // The sustained verdict is the one counter here taken from the harness's row.
  soak.streams() = StreamCounters{summary.items, summary.missed, 0.0, row.streams().sustained};
  ordered_json json = RunEntryJson(soak, 0, report.context);
  json["soak"] = SummaryJson(summary, run);
  // Worked out once over the whole run, so that all intervals share one set of keys.
  const SoakColumns columns = ColumnsOf(run);
  // Made an array explicitly, so a soak without intervals writes [] and not null.
  ordered_json intervals = ordered_json::array();
  for (const SoakInterval& interval : run.intervals) {
    intervals.push_back(IntervalJson(interval, run, columns));
  }
  json["intervals"] = std::move(intervals);
  return json;
}

}  // namespace tarnwick::capacity
