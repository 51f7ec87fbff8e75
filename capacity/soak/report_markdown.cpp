#include <algorithm>
#include <optional>
#include <sstream>

#include "capacity/soak/answers.h"
#include "capacity/soak/reports.h"
#include "capacity/soak/summary.h"
#include "capacity/warnings_markdown.h"

namespace tarnwick::capacity {
namespace {

template <typename T>
std::string OrDash(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "-";
}

std::optional<std::int64_t> HottestOf(const SoakInterval& interval) {
  std::optional<std::int64_t> hottest;
  for (const auto& entry : interval.clocks.thermal_mc) {
    if (entry.second && (!hottest || *entry.second > *hottest)) hottest = entry.second;
  }
  return hottest;
}

// The sensors' means added up; absent when none was read.
std::optional<double> PowerOf(const SoakInterval& interval) {
  std::optional<double> sum;
  for (const PowerFigures& figures : interval.power) {
    if (figures.mean_w) sum = sum.value_or(0.0) + *figures.mean_w;
  }
  return sum;
}

void Settings(const CapacityReport& report, std::ostringstream& out) {
  const CapacityOptions& o = report.options;
  const bool npu = o.workload == Mode::kNpu;
  out << "## Settings\n\n"
      << "- Mode: soak of " << ModeName(o.workload) << ", " << o.streams
      << (npu ? " NPU context(s)" : " stream(s)") << "\n";
  if (!npu) out << "- Resolution: " << o.resolution << ", target " << o.fps << " fps per stream\n";
  if (o.workload == Mode::kEncode || o.workload == Mode::kDecode) {
    out << "- Codec: " << o.codec << "\n";
  }
  if (o.workload == Mode::kCamera || npu) {
    out << "- Model: " << o.model
        << (report.model_path.empty() ? "" : " (" + report.model_path + ")") << "\n";
  }
  if (npu && !report.soak.cores.empty()) out << "- NPU cores: " << report.soak.cores << "\n";
  out << "- Length: " << FixedDecimals(o.seconds, 0) << " s, sampled every "
      << FixedDecimals(o.interval, 1) << " s\n"
      << "- Power sensors: " << (report.soak.power_sensors.empty() ? kNoPowerSensor : "");
  for (std::size_t i = 0; i < report.soak.power_sensors.size(); ++i) {
    out << (i ? ", " : "") << report.soak.power_sensors[i];
  }
  out << "\n\n";
}

void IntervalTable(const CapacityReport& report, std::ostringstream& out) {
  const bool power = !report.soak.power_sensors.empty();
  out << "## Intervals\n\n"
      << "Readings taken at the end of each interval by the program's own thread, outside every "
         "timed call. Every clock, zone and sensor is in the CSV.\n\n"
      << "| # | Start-end (s) | Per second | Missed | Mean (ms) | P95 (ms) | Hottest (C) | "
         "Resident (KiB) | CmaFree (KiB) |"
      << (power ? " Power (W) |" : "") << "\n"
      << "| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
      << (power ? " ---: |" : "") << "\n";
  for (const SoakInterval& i : report.soak.intervals) {
    const std::optional<std::int64_t> hottest = HottestOf(i);
    out << "| " << i.index << " | " << FixedDecimals(i.start_s, 1) << "-"
        << FixedDecimals(i.end_s, 1) << " | " << FixedDecimals(i.Rate(), 1) << " | " << i.missed
        << " | " << FixedDecimals(i.mean_ms, 2) << " | " << FixedDecimals(i.p95_ms, 2) << " | "
        << (hottest ? FixedDecimals(static_cast<double>(*hottest) / 1000.0, 1) : "-") << " | "
        << OrDash(i.rss_kb) << " | " << OrDash(i.cma_free_kb) << " |";
    if (power) {
      const std::optional<double> watts = PowerOf(i);
      out << " " << (watts ? FixedDecimals(*watts, 2) : "-") << " |";
    }
    out << "\n";
  }
}

}  // namespace

std::string BuildSoakMarkdown(const CapacityReport& report) {
  std::ostringstream out;
  out << "# RK3576 Soak Summary\n\n";
  for (const std::string& line : SoakAnswerLines(report)) out << "**" << line << "**\n\n";
  if (report.interrupted)
    out << "The soak was interrupted; the intervals show what was measured.\n\n";
  if (!report.error.empty()) out << "Error: " << report.error << "\n\n";
  Settings(report, out);
  IntervalTable(report, out);
  return out.str() + WarningsAndNoticesMarkdown(report);
}

}  // namespace tarnwick::capacity
