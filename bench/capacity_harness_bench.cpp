// The capacity harness's own cost per frame (pacing, deadline bookkeeping,
// the workload's virtual step) against a bare loop of the same encoder calls.
// All encode 720p MJPEG test pictures, measured in CPU time. Both paced loops
// run at a rate calibrated on this machine (three times a frame's median
// encode time, at least 12 ms), so that they really sleep between frames as a
// live stream does; the frames that still missed are printed beside the
// ratios, since a loop that never sleeps measures something else.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "capacity/harness/instance_loop.h"
#include "capacity/harness/workloads.h"
#include "media/mpp_encoder.h"
#include "runcore/profiles.h"
#include "runcore/test_pattern.h"

namespace {

using tarnwick::capacity::Clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr std::int64_t kBatch = 50;
constexpr auto kShortestInterval = std::chrono::milliseconds(12);

Clock::duration g_interval = kShortestInterval;
std::int64_t g_harness_missed = 0;
std::int64_t g_bare_missed = 0;
std::int64_t g_paced_frames = 0;

tarnwick::ResolutionProfile Resolution720p() {
  tarnwick::ResolutionProfile resolution;
  resolution.name = "720p";
  resolution.width = kWidth;
  resolution.height = kHeight;
  resolution.mjpg_bitrate_bps = 20000000;
  return resolution;
}

bool OpenEncoder(benchmark::State& state, velkari::MppEncoder* encoder) {
  if (encoder->Open(kWidth, kHeight, kFps, 20000000, velkari::InputCodec::kMjpeg)) return true;
  state.SkipWithError("MppEncoder::Open failed");
  return false;
}

Clock::duration CalibratedInterval() {
  velkari::MppEncoder encoder;
  if (!encoder.Open(kWidth, kHeight, kFps, 20000000, velkari::InputCodec::kMjpeg)) {
    return kShortestInterval;
  }
  std::vector<std::uint8_t> bytes;
  std::vector<Clock::duration> times;
  for (int frame = 0; frame < 30; ++frame) {
    tarnwick::FillTestPatternNv12(encoder.input_addr(), kWidth, kHeight, encoder.hor_stride(),
                                  encoder.ver_stride(), frame);
    const Clock::time_point begin = Clock::now();
    encoder.EncodeCurrentFrame(static_cast<std::uint64_t>(frame), &bytes);
    if (frame >= 10) times.push_back(Clock::now() - begin);
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return std::max<Clock::duration>(kShortestInterval, 3 * times[times.size() / 2]);
}

void BareEncodeLoop(benchmark::State& state) {
  velkari::MppEncoder encoder;
  if (!OpenEncoder(state, &encoder)) return;
  std::vector<std::uint8_t> bytes;
  std::int64_t frame = 0;
  while (state.KeepRunningBatch(kBatch)) {
    for (std::int64_t i = 0; i < kBatch; ++i, ++frame) {
      tarnwick::FillTestPatternNv12(encoder.input_addr(), kWidth, kHeight, encoder.hor_stride(),
                                    encoder.ver_stride(), static_cast<int>(frame));
      encoder.EncodeCurrentFrame(static_cast<std::uint64_t>(frame), &bytes);
    }
  }
}

// The same calls at the harness's pace with a plain sleep: the baseline that
// leaves only the harness's own work in the difference, since waking from a
// sleep costs the encoder warm caches whoever sleeps.
void BarePacedLoop(benchmark::State& state) {
  velkari::MppEncoder encoder;
  if (!OpenEncoder(state, &encoder)) return;
  std::vector<std::uint8_t> bytes;
  std::int64_t frame = 0;
  std::int64_t missed = 0;
  while (state.KeepRunningBatch(kBatch)) {
    const Clock::time_point start = Clock::now();
    for (std::int64_t i = 0; i < kBatch; ++i, ++frame) {
      const Clock::time_point due = start + g_interval * i;
      std::this_thread::sleep_until(due);
      tarnwick::FillTestPatternNv12(encoder.input_addr(), kWidth, kHeight, encoder.hor_stride(),
                                    encoder.ver_stride(), static_cast<int>(frame));
      encoder.EncodeCurrentFrame(static_cast<std::uint64_t>(frame), &bytes);
      if (Clock::now() > due + g_interval) ++missed;
    }
  }
  state.counters["missed"] = static_cast<double>(missed);
  g_bare_missed = missed;
}

void PacedHarnessLoop(benchmark::State& state) {
  const auto workload = tarnwick::capacity::MakeEncodeWorkload(Resolution720p(), "mjpg", kFps);
  std::string error;
  if (!workload->Open(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  tarnwick::LoopPlan plan;
  plan.interval = g_interval;
  plan.warmup_frames = 0;
  plan.measuring_time = g_interval * kBatch;
  const std::atomic<bool> stop{false};
  std::int64_t missed = 0;
  while (state.KeepRunningBatch(kBatch)) {
    const auto result = tarnwick::capacity::RunInstanceLoop(plan, Clock::now(), stop, *workload);
    missed += result.figures.missed;
  }
  state.counters["missed"] = static_cast<double>(missed);
  g_harness_missed = missed;
  g_paced_frames = static_cast<std::int64_t>(state.iterations());
}

BENCHMARK(BareEncodeLoop)->Unit(benchmark::kMillisecond)->Iterations(kBatch * 6);
BENCHMARK(BarePacedLoop)->Unit(benchmark::kMillisecond)->Iterations(kBatch * 6);
BENCHMARK(PacedHarnessLoop)->Unit(benchmark::kMillisecond)->Iterations(kBatch * 6);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_interval = CalibratedInterval();
  benchsupport::RatioReporter reporter(
      "harness / bare loop CPU time ratio (720p MJPEG encode, lower is better):", 24,
      {{"harness / bare paced loop", "PacedHarnessLoop", "BarePacedLoop"},
       {"harness / bare loop", "PacedHarnessLoop", "BareEncodeLoop"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  std::printf(
      "paced at %.1f ms a frame; missed deadlines in the last run: harness %lld, bare %lld of "
      "%lld\n",
      std::chrono::duration<double, std::milli>(g_interval).count(),
      static_cast<long long>(g_harness_missed), static_cast<long long>(g_bare_missed),
      static_cast<long long>(g_paced_frames));
  benchmark::Shutdown();
  return 0;
}
