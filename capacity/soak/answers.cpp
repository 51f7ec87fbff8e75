/*
 * Puts a finished soak into sentences, one line per question. SoakAnswerLines summarises the
 * recorded intervals once and hands that summary to a helper for each line. Each helper words its
 * own missing reading, so a board without a sensor still gets a line saying so. A soak without
 * intervals gets a single line with the reason instead.
 */
#include "capacity/soak/answers.h"
#include "capacity/soak/summary.h"

namespace tarnwick::capacity {
namespace {

bool Inferences(const CapacityOptions& o) { return o.workload == Mode::kNpu; }

std::string RateText(const CapacityOptions& o, double rate) {
  return FixedDecimals(rate, 1) + (Inferences(o) ? " inferences/s" : " fps");
}

// A window shorter than kSoakWindowSeconds is named by its length, so a short soak doesn't claim a
// minute: a window_s of 12.5 gives "last 12.5 s".
std::string WindowName(const SoakSummary& s, const char* which) {
  if (s.window_s >= kSoakWindowSeconds) return std::string(which) + " minute";
  return std::string(which) + " " + FixedDecimals(s.window_s, 1) + " s";
}

std::string ThroughputLine(const CapacityReport& report, const SoakSummary& s) {
  const CapacityOptions& o = report.options;
  std::string line = WorkloadTitle(o) + " for " + FixedDecimals(s.measured_s, 0) +
                     " s: " + WindowName(s, "last") + " " + RateText(o, s.last_window_rate) +
                     " against " + WindowName(s, "first") + " " + RateText(o, s.first_window_rate);
  if (s.throughput_ratio) line += " (" + FixedDecimals(*s.throughput_ratio, 2) + "x)";
  // An interrupted run returns here, so its line never also says that it ended early with an
  // error.
  if (report.interrupted) return line + " (interrupted)";
  if (!report.soak.figures.error.empty()) line += "; ended early: " + report.soak.figures.error;
  return line;
}

std::string HottestLine(const SoakSummary& s) {
  if (!s.hottest) return "Hottest zone: no thermal zone could be read";
  // The zone's type is optional and its brackets go with it. The temperature is in thousandths of
  // a degree: 71500 prints as "71.5 C".
  const HottestZone& h = *s.hottest;
  return "Hottest zone: " + h.zone + (h.type.empty() ? "" : " (" + h.type + ")") + " at " +
         FixedDecimals(static_cast<double>(h.temp_mc) / 1000.0, 1) + " C, " +
         FixedDecimals(h.at_s, 0) + " s in";
}

// Clock drops come in two units. 1800000 with unit "kHz" is divided by 1e3 and gives 1800 MHz; any
// other unit is taken as Hz, so 600000000 gives 600 MHz.
double Megahertz(const ClockDrop& drop, std::int64_t value) {
  return static_cast<double>(value) / (drop.unit == "kHz" ? 1e3 : 1e6);
}

// An entry can be listed by name and still hold no value, so a list that isn't empty doesn't prove
// that a clock was read.
bool AnyValue(const boardstate::NamedValues& values) {
  for (const auto& entry : values) {
    if (entry.second) return true;
  }
  return false;
}

std::string ClockLine(const SoakRun& run, const SoakSummary& s) {
  // No drop can mean two things: the clocks held, or there was no starting value to compare with.
  // The readings at the start tell them apart.
  if (!s.first_clock_drop) {
    const boardstate::StateSample& start = run.clocks_at_start;
    if (!AnyValue(start.cpufreq_khz) && !AnyValue(start.devfreq_hz)) {
      return "Clocks: no clock could be read";
    }
    return "Clocks: none fell below its starting value";
  }
  const ClockDrop& d = *s.first_clock_drop;
  return "First clock drop: " + d.clock + " (" + d.kind + ") from " +
         FixedDecimals(Megahertz(d, d.start), 0) + " to " +
         FixedDecimals(Megahertz(d, d.value), 0) + " MHz in interval " +
         std::to_string(d.interval) + ", " + FixedDecimals(d.at_s, 0) + " s in";
}

std::string MemoryLine(const SoakSummary& s) {
  // The growth stands for all three figures: both sizes are dereferenced below without a test of
  // their own, so the summary must set it only when both are known.
  if (!s.rss_growth_pct) return "Memory: the program's resident size could not be read";
  return "Memory: resident " + std::to_string(*s.rss_start_kb) + " KiB after the " +
         WindowName(s, "first") + ", " + std::to_string(*s.rss_end_kb) + " KiB at the end (" +
         (*s.rss_growth_pct >= 0 ? "+" : "") + FixedDecimals(*s.rss_growth_pct, 1) + "%)";
}

std::string MissedLine(const SoakSummary& s) {
  return "Missed deadlines: " + FixedDecimals(s.missed_per_minute, 1) + " per minute (" +
         std::to_string(s.missed) + " of " + std::to_string(s.items) + " frames late)";
}

std::string EnergyLine(const CapacityReport& report, const SoakSummary& s) {
  // A board without power sensors and one whose sensors returned nothing get different lines.
  if (report.soak.power_sensors.empty()) return std::string("Energy: ") + kNoPowerSensor;
  if (!s.energy_j) return "Energy: the power sensors gave no reading";
  std::string line = "Energy: " + FixedDecimals(s.energy_j.value(), 1) + " J over " +
                     FixedDecimals(s.measured_s, 0) + " s";
  if (s.energy_per_item_mj) {
    line += ", " + FixedDecimals(*s.energy_per_item_mj, 1) + " mJ per " +
            (Inferences(report.options) ? "inference" : "frame");
  }
  return line;
}

}  // namespace

std::vector<std::string> SoakAnswerLines(const CapacityReport& report) {
  const std::string title = WorkloadTitle(report.options);
  if (report.soak.intervals.empty()) {
    // The report's own error, set while preparing, wins over the harness's; with neither, the line
    // ends at "not measured".
    const std::string why = !report.error.empty() ? report.error : report.soak.figures.error;
    return {title + ": not measured" + (why.empty() ? "" : " (" + why + ")")};
  }
  const SoakSummary s = SummariseSoak(report.soak, report.context.system.thermal);
  std::vector<std::string> lines = {ThroughputLine(report, s), HottestLine(s),
                                    ClockLine(report.soak, s), MemoryLine(s)};
  // Inferences run unpaced, one after another, so they have no deadline to miss.
  if (!Inferences(report.options)) lines.push_back(MissedLine(s));
  lines.push_back(EnergyLine(report, s));
  return lines;
}

}  // namespace tarnwick::capacity
