#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capacity/soak/mode.h"
#include "capacity/soak/recorder.h"
#include "capacity/soak/summary.h"
#include "common/interrupt.h"
#include "common/logger.h"

namespace tarnwick::capacity {
namespace {

// How often the harness's thread looks in: the power sensors are read this
// often, and an interval closes within this much of its boundary.
constexpr Clock::duration kTickPeriod = std::chrono::milliseconds(200);
// Each core configuration of an npu soak without --core-mask is tried this
// long first.
constexpr double kCoreTrialSeconds = 1.0;
// An instance that finishes no frame for this long (or two intervals, or
// ten frame periods, whichever is longest) is taken as hung.
constexpr Clock::duration kShortestStall = std::chrono::seconds(10);

Clock::duration ToDuration(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

LoopPlan SoakPlan(const CapacityOptions& o) {
  LoopPlan plan = o.workload == Mode::kNpu ? UnpacedPlan(o) : PacedPlan(o);
  // A soak is all load: no frame is left out of its intervals, and its
  // figures keep no latency beyond the interval's own.
  plan.warmup_frames = 0;
  plan.keep_samples = false;
  return plan;
}

Clock::duration StallLimit(const CapacityOptions& o, const LoopPlan& plan) {
  return std::max({kShortestStall, 2 * ToDuration(o.interval), 10 * plan.interval});
}

// Tries each core configuration for N contexts briefly; empty with
// report->error set when none ran.
std::string ChooseCores(const std::shared_ptr<ModelSource>& model, const ModeTools& tools,
                        CapacityReport* report) {
  CapacityOptions trial = report->options;
  trial.seconds = kCoreTrialSeconds;
  HarnessSettings settings;
  settings.plan = UnpacedPlan(trial);
  settings.time_limit = TimeLimitFor(settings.plan);
  std::string best, tried, last_error;
  double best_rate = 0.0;
  for (const std::string& cores : CoreChoices(report->options.streams)) {
    if (osmerel::InterruptRequested()) return "";
    tools.progress->Show("soak " + report->options.model + ": trying cores " + cores);
    const Run row =
        RunConfiguration(report->options.streams, MakeNpuFactory(model, cores), settings);
    tried += (tried.empty() ? "" : ", ") + cores + " " +
             (row.success ? FixedDecimals(row.rate, 1) : "failed");
    if (!row.success) {
      last_error = row.error;
    } else if (best.empty() || row.rate > best_rate) {
      best = cores;
      best_rate = row.rate;
    }
  }
  if (best.empty() && !osmerel::InterruptRequested()) {
    report->error = "No NPU core configuration ran (" + last_error + ")";
  }
  report->soak.cores_choice = "cores " + best + ", the best of a " +
                              FixedDecimals(kCoreTrialSeconds, 1) +
                              " s trial of each (inferences/s: " + tried + ")";
  return best;
}

// Null with report->error set when the workload cannot be set up.
WorkloadFactory SoakFactory(const ResolutionProfile& resolution, const ModeTools& tools,
                            CapacityReport* report) {
  const CapacityOptions& o = report->options;
  if (o.workload != Mode::kNpu) return MakeStreamFactory(o.workload, resolution, report);
  std::shared_ptr<ModelSource> model = LoadModelSource(report->model_path, &report->error);
  if (model == nullptr) return nullptr;
  report->soak.cores = o.core_mask.empty() ? ChooseCores(model, tools, report) : o.core_mask;
  if (report->soak.cores.empty()) return nullptr;
  return MakeNpuFactory(model, report->soak.cores);
}

// The frames a paced stream never started count as missed in the last
// interval, where the harness found them.
void AddUnstarted(SoakRun* soak) {
  if (soak->intervals.empty()) return;
  std::int64_t missed = 0;
  for (const SoakInterval& interval : soak->intervals) missed += interval.missed;
  const std::int64_t figures_missed = soak->figures.streams().missed;
  if (figures_missed > missed) soak->intervals.back().missed += figures_missed - missed;
}

// `watch`, and the progress line showing each interval as it closes.
HarnessWatch ShowingIntervals(HarnessWatch watch, StatusLine* progress,
                              const CapacityReport* report) {
  watch.tick = [tick = watch.tick, progress, report,
                shown = std::size_t{0}](Clock::time_point now) mutable {
    const std::string error = tick(now);
    const std::vector<SoakInterval>& intervals = report->soak.intervals;
    if (intervals.size() != shown) {
      shown = intervals.size();
      progress->Show(WorkloadTitle(report->options) + ": " +
                     FixedDecimals(intervals.back().end_s, 1) + " of " +
                     FixedDecimals(report->options.seconds, 1) + " s, " +
                     FixedDecimals(intervals.back().Rate(), 1) + "/s");
    }
    return error;
  };
  return watch;
}

}  // namespace

void RunSoakMode(const ResolutionProfile& resolution, const ModeTools& tools,
                 CapacityReport* report) {
  const CapacityOptions& o = report->options;
  tools.progress->Show(WorkloadTitle(o) + ": preparing");
  const WorkloadFactory make = SoakFactory(resolution, tools, report);
  if (!make) return;
  SoakRun& soak = report->soak;
  SoakSampler sampler(boardstate::SystemRootFromEnvironment());
  soak.power_sensors = sampler.PowerSensorNames();
  if (soak.power_sensors.empty()) {
    osmerel::LogMessage(osmerel::Logger::kInfo, "CAPACITY", false).stream << kNoPowerSensor << "\n";
  }
  soak.clocks_at_start = sampler.ReadClocks();

  HarnessSettings settings;
  settings.plan = SoakPlan(o);
  settings.time_limit = TimeLimitFor(settings.plan);
  SoakRecorder recorder(o.streams, settings.plan.measuring_time, ToDuration(o.interval),
                        StallLimit(o, settings.plan), &sampler, &soak);
  const HarnessWatch watch = ShowingIntervals(recorder.Watch(kTickPeriod), tools.progress, report);
  settings.watch = &watch;
  soak.figures = RunConfiguration(o.streams, make, settings);
  // A soak that ran its course ends where its window closed; one that was
  // stopped, where it stopped.
  const bool ran_out = soak.figures.success && !osmerel::InterruptRequested();
  recorder.Finish(ran_out ? recorder.start() + settings.plan.measuring_time : Clock::now());
  AddUnstarted(&soak);
  tools.monitor->AfterMeasurement(SoakEntryName(o, soak.cores));
  const SoakSummary summary = SummariseSoak(soak, report->context.system.thermal);
  if (const std::optional<std::string> warning = MemoryGrowthWarning(summary)) {
    tools.monitor->Warn(*warning);
  }
}

}  // namespace tarnwick::capacity
