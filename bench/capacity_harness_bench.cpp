// The capacity harness's own cost per frame (pacing, deadline bookkeeping,
// the workload's virtual step) against a bare loop of the same encoder calls.
// All encode 720p MJPEG test pictures, measured in CPU time; the harness is
// paced at a rate the encoder keeps, so its sleeps themselves cost nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/internal/test_pattern.h"
#include "benchmark/profiles.h"
#include "capacity/instance_loop.h"
#include "capacity/workloads.h"
#include "media/mpp_encoder.h"

namespace {

using tarnwick::capacity::Clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr std::int64_t kBatch = 50;
// Wide enough for one 720p MJPEG frame on a loaded machine.
constexpr auto kInterval = std::chrono::milliseconds(12);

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
  while (state.KeepRunningBatch(kBatch)) {
    const Clock::time_point start = Clock::now();
    for (std::int64_t i = 0; i < kBatch; ++i, ++frame) {
      std::this_thread::sleep_until(start + kInterval * i);
      tarnwick::FillTestPatternNv12(encoder.input_addr(), kWidth, kHeight, encoder.hor_stride(),
                                    encoder.ver_stride(), static_cast<int>(frame));
      encoder.EncodeCurrentFrame(static_cast<std::uint64_t>(frame), &bytes);
    }
  }
}

void PacedHarnessLoop(benchmark::State& state) {
  const auto workload = tarnwick::capacity::MakeEncodeWorkload(Resolution720p(), "mjpg", kFps);
  std::string error;
  if (!workload->Open(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  tarnwick::capacity::LoopPlan plan;
  plan.interval = kInterval;
  plan.warmup_frames = 0;
  plan.measuring_time = kInterval * kBatch;
  const std::atomic<bool> stop{false};
  std::int64_t missed = 0;
  while (state.KeepRunningBatch(kBatch)) {
    const auto result = tarnwick::capacity::RunInstanceLoop(plan, Clock::now(), stop, *workload);
    missed += result.figures.missed;
  }
  state.counters["missed"] = static_cast<double>(missed);
}

BENCHMARK(BareEncodeLoop)->Unit(benchmark::kMillisecond)->Iterations(kBatch * 6);
BENCHMARK(BarePacedLoop)->Unit(benchmark::kMillisecond)->Iterations(kBatch * 6);
BENCHMARK(PacedHarnessLoop)->Unit(benchmark::kMillisecond)->Iterations(kBatch * 6);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchsupport::RatioReporter reporter(
      "harness / bare loop CPU time ratio (720p MJPEG encode, lower is better):", 24,
      {{"harness / bare paced loop", "PacedHarnessLoop", "BarePacedLoop"},
       {"harness / bare loop", "PacedHarnessLoop", "BareEncodeLoop"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
