#include <cmath>
#include <memory>
#include <string>

#include "capacity/harness/workloads.h"
#include "capacity/modes.h"
#include "capacity/stream_search.h"
#include "common/interrupt.h"

namespace tarnwick::capacity {
namespace {

// One second of stream: enough different pictures that looping it is not a
// cache benchmark, cheap to encode once.
int SharedStreamFrames(int fps) { return std::max(fps, 8); }

std::chrono::nanoseconds IntervalOf(int fps) {
  return std::chrono::nanoseconds(1000000000LL / std::max(fps, 1));
}

std::string Verdict(const Run& row) {
  if (!row.success) return "failed";
  return row.streams().sustained ? "sustained" : "missed deadlines";
}

}  // namespace

WorkloadFactory MakeStreamFactory(Mode workload, const ResolutionProfile& resolution,
                                  CapacityReport* report) {
  const CapacityOptions& o = report->options;
  if (workload == Mode::kEncode) {
    return [resolution, o](int) { return MakeEncodeWorkload(resolution, o.codec, o.fps); };
  }
  const std::string codec = workload == Mode::kCamera ? "mjpg" : o.codec;
  std::shared_ptr<const SharedStream> stream =
      EncodeSharedStream(resolution, codec, o.fps, SharedStreamFrames(o.fps), &report->error);
  if (stream == nullptr) return nullptr;
  if (workload == Mode::kDecode) {
    return [stream, resolution, o](int) {
      return MakeDecodeWorkload(stream, resolution, o.codec, o.fps);
    };
  }
  std::shared_ptr<ModelSource> model = LoadModelSource(report->model_path, &report->error);
  if (model == nullptr) return nullptr;
  return [stream, model, resolution, o](int index) {
    return MakeCameraWorkload(stream, model, resolution, o.fps, index);
  };
}

LoopPlan PacedPlan(const CapacityOptions& options) {
  LoopPlan plan;
  plan.interval = IntervalOf(options.fps);
  plan.warmup_frames = std::max<std::int64_t>(1, std::lround(options.fps * 0.2));
  plan.measuring_time =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  return plan;
}

LoopPlan UnpacedPlan(const CapacityOptions& options) {
  LoopPlan plan = PacedPlan(options);
  plan.interval = Clock::duration::zero();
  plan.warmup_frames = 3;
  return plan;
}

void RunStreamMode(const ResolutionProfile& resolution, const ModeTools& tools,
                   CapacityReport* report) {
  const CapacityOptions& o = report->options;
  const std::string title = WorkloadTitle(o);
  tools.progress->Show(title + ": preparing");
  const WorkloadFactory make = MakeStreamFactory(o.mode, resolution, report);
  if (!make) return;
  HarnessSettings settings;
  settings.plan = PacedPlan(o);
  settings.time_limit = TimeLimitFor(settings.plan);
  std::string last = "";
  const SearchOutcome outcome = SearchStreams(o.max_streams, [&](int n) {
    if (osmerel::InterruptRequested()) return Trial::kStop;
    tools.progress->Show(title + ": N=" + std::to_string(n) + " measuring" + last);
    Run row = RunConfiguration(n, make, settings);
    tools.monitor->AfterMeasurement(StreamRowName(o, n));
    last = " (N=" + std::to_string(n) + " " + Verdict(row) + ")";
    const bool sustained = row.streams().sustained;
    report->stream_rows.push_back(std::move(row));
    if (osmerel::InterruptRequested()) return Trial::kStop;
    return sustained ? Trial::kSustained : Trial::kNotSustained;
  });
  report->streams = outcome.answer;
  report->search_capped = !outcome.stopped && outcome.answer == o.max_streams;
}

}  // namespace tarnwick::capacity
