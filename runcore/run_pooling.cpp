#include "runcore/run_pooling.h"

#include <algorithm>
#include <functional>

#include "runcore/statistics.h"

namespace tarnwick {
namespace {

std::vector<std::uint64_t> AllSamples(const std::vector<Run>& passes) {
  std::vector<std::uint64_t> all;
  for (const Run& run : passes) all.insert(all.end(), run.samples_us.begin(), run.samples_us.end());
  return all;
}

// Frames over the measured time of every pass, each pass's time given back
// by its own frames and rate; a pass without a rate adds no time.
double PooledRate(const std::vector<Run>& passes) {
  double frames = 0.0;
  double seconds = 0.0;
  for (const Run& run : passes) {
    const double count = static_cast<double>(run.samples_us.size());
    if (run.rate <= 0.0 || count == 0.0) continue;
    frames += count;
    seconds += count / run.rate;
  }
  return seconds > 0.0 ? frames / seconds : 0.0;
}

// The mean over all frames of a figure each pass gives per frame.
double PooledPerFrame(const std::vector<Run>& passes, const std::function<double(const Run&)>& of) {
  double total = 0.0;
  double frames = 0.0;
  for (const Run& run : passes) {
    const double count = static_cast<double>(run.samples_us.size());
    total += of(run) * count;
    frames += count;
  }
  return frames > 0.0 ? total / frames : 0.0;
}

void PoolEncodeCounters(const std::vector<Run>& passes, Run* pooled) {
  pooled->video().encoded_bytes = 0;
  for (const Run& pass : passes) pooled->video().encoded_bytes += pass.video().encoded_bytes;
}

void PoolDecodeCounters(const std::vector<Run>& passes, Run* pooled) {
  VideoCounters& video = pooled->video();
  video.decoded_frames = 0;
  video.expected_decoded_frames = 0;
  for (const Run& pass : passes) {
    video.decoded_frames += pass.video().decoded_frames;
    video.expected_decoded_frames += pass.video().expected_decoded_frames;
  }
  video.partial = video.decoded_frames != video.expected_decoded_frames;
  pooled->error = video.partial
                      ? PartialDecodeMessage(video.expected_decoded_frames, video.decoded_frames)
                      : "";
}

void PoolInferenceCounters(const std::vector<Run>& passes, Run* pooled) {
  InferenceCounters& inference = pooled->inference();
  inference.preprocess_ms =
      PooledPerFrame(passes, [](const Run& r) { return r.inference().preprocess_ms; });
  inference.npu_ms = PooledPerFrame(passes, [](const Run& r) { return r.inference().npu_ms; });
  inference.npu_run_ms =
      PooledPerFrame(passes, [](const Run& r) { return r.inference().npu_run_ms; });
  inference.rga_frames = 0;
  inference.cpu_frames = 0;
  for (const Run& pass : passes) {
    inference.rga_frames += pass.inference().rga_frames;
    inference.cpu_frames += pass.inference().cpu_frames;
  }
}

}  // namespace

Run PoolRuns(const std::vector<Run>& passes) {
  if (passes.empty()) return Run();
  if (passes.size() == 1) return passes.front();
  const auto failed =
      std::find_if(passes.begin(), passes.end(), [](const Run& run) { return !run.success; });
  Run pooled = failed != passes.end() ? *failed : passes.front();
  pooled.pass = RunPass{0, static_cast<int>(passes.size()), true};
  if (failed != passes.end()) return pooled;
  pooled.samples_us = AllSamples(passes);
  pooled.iterations = 0;
  for (const Run& pass : passes) pooled.iterations += pass.iterations;
  pooled.mean_ms = MeanLatencyMs(pooled.samples_us);
  pooled.p95_ms = PercentileMs(pooled.samples_us, 0.95);
  // A decode's rate is its pictures over their summed latencies, pass or pool.
  pooled.rate =
      pooled.kind == RunKind::kDecode ? LatencySumRate(pooled.samples_us) : PooledRate(passes);
  pooled.cpu_ms = PooledPerFrame(passes, [](const Run& r) { return r.cpu_ms; });
  if (pooled.kind == RunKind::kEncode) PoolEncodeCounters(passes, &pooled);
  if (pooled.kind == RunKind::kDecode) PoolDecodeCounters(passes, &pooled);
  if (pooled.kind == RunKind::kInference) PoolInferenceCounters(passes, &pooled);
  return pooled;
}

std::string PartialDecodeMessage(std::int64_t expected, std::int64_t actual) {
  return "Decoded measured frame count mismatch, expected=" + std::to_string(expected) +
         " actual=" + std::to_string(actual);
}

}  // namespace tarnwick
