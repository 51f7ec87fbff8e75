#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/internal/benchmark_names.h"
#include "benchmark/internal/phases.h"
#include "common/interrupt.h"
#include "media/mpp_encoder.h"
#include "runcore/catalogue.h"
#include "runcore/statistics.h"
#include "runcore/test_pattern.h"
#include "runcore/timed_loop.h"

namespace tarnwick {
namespace {

// Each frame's picture is written straight into the encoder's input buffer
// and its compressed frame kept with its synthetic time stamp.
class EncodeFrames : public FrameWork {
 public:
  EncodeFrames(velkari::MppEncoder& encoder, const ResolutionProfile& resolution,
               std::uint64_t interval_ms, EncodedStream* stream)
      : encoder_(encoder), resolution_(resolution), interval_ms_(interval_ms), stream_(stream) {}

  bool Prepare(std::int64_t frame, std::string*) override {
    std::uint8_t* addr = encoder_.input_addr();
    if (addr != nullptr && resolution_.width > 0 && resolution_.height > 0 &&
        encoder_.hor_stride() > 0 && encoder_.ver_stride() > 0) {
      FillTestPatternNv12(addr, resolution_.width, resolution_.height, encoder_.hor_stride(),
                          encoder_.ver_stride(), PatternIndex(frame));
    }
    bytes_ = std::vector<std::uint8_t>();
    return true;
  }

  bool Run(std::int64_t frame, std::string* error) override {
    if (encoder_.EncodeCurrentFrame(pts_, &bytes_)) return true;
    *error = "EncodeCurrentFrame failed at frame " + std::to_string(frame);
    return false;
  }

  void Done(const FrameTimes& times) override {
    if (times.measured) encoded_bytes_ += bytes_.size();
    stream_->packets.push_back(EncodedPacket{std::move(bytes_), pts_});
    pts_ += interval_ms_;
  }

  std::uint64_t encoded_bytes() const { return encoded_bytes_; }

 private:
  velkari::MppEncoder& encoder_;
  const ResolutionProfile& resolution_;
  const std::uint64_t interval_ms_;
  EncodedStream* stream_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t pts_ = 0;
  std::uint64_t encoded_bytes_ = 0;
};

}  // namespace

std::uint64_t FrameIntervalMs(int fps) {
  if (fps <= 1) return 1000;
  const int interval = 1000 / fps;
  return interval > 0 ? static_cast<std::uint64_t>(interval) : 1;
}

void RunEncodeBenchmark(const BenchmarkConfig& config, const ResolutionProfile& resolution,
                        const VideoCodecProfile& codec, Run* result, EncodedStream* stream,
                        ProgressObserver& progress) {
  *result = EmptyEncodeRun(resolution, codec);
  VideoCounters& video = result->video();
  velkari::MppEncoder encoder;
  if (!encoder.Open(resolution.width, resolution.height, config.fps, video.bitrate_bps,
                    CodecForKey(codec.name))) {
    result->error = "MppEncoder::Open failed";
    result->failure = encoder.last_failure();
    return;
  }
  encoder.GetHeader(&stream->header);

  LoopPlan plan;
  plan.warmup_frames = config.codec_warmup;
  plan.measured_frames = config.codec_frames;
  plan.read_process_cpu = true;
  EncodeFrames frames(encoder, resolution, FrameIntervalMs(config.fps), stream);
  const LoopRun run = RunTimedLoop(plan, LoopClock::now(), frames, nullptr, progress);
  video.encoded_bytes = frames.encoded_bytes();
  if (run.end != LoopEnd::kCompleted) {
    const bool failed = run.end == LoopEnd::kFailed;
    result->error = failed ? run.error : osmerel::kInterruptedError;
    if (failed) result->failure = encoder.last_failure();
    return;
  }

  result->success = true;
  result->iterations = config.codec_frames;
  result->mean_ms = MeanLatencyMs(run.samples_us);
  result->p95_ms = PercentileMs(run.samples_us, 0.95);
  result->cpu_ms = CpuMsPerFrame(run.cpu_start_ns, run.cpu_end_ns, run.samples_us.size());
  if (!run.samples_us.empty() && config.codec_frames > 0) {
    result->rate = WallClockRate(static_cast<std::uint64_t>(config.codec_frames), run.window_start,
                                 run.window_end);
  }
  result->samples_us = run.samples_us;
}

Run EmptyEncodeRun(const ResolutionProfile& resolution, const VideoCodecProfile& codec) {
  Run run = EmptyRun(RunKind::kEncode, EncodeName(resolution, codec));
  run.video().resolution = resolution;
  run.video().codec = codec;
  run.video().bitrate_bps = BitrateForCodec(resolution, codec.name);
  return run;
}

}  // namespace tarnwick
