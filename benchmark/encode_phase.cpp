#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/internal/phases.h"
#include "benchmark/internal/test_pattern.h"
#include "benchmark/statistics.h"
#include "common/interrupt.h"
#include "media/mpp_encoder.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

velkari::InputCodec EncoderCodecFor(const std::string& name) {
  if (name == "mjpg") return velkari::InputCodec::kMjpeg;
  if (name == "h265") return velkari::InputCodec::kH265;
  return velkari::InputCodec::kH264;
}

// The pattern only needs to change from frame to frame, so a frame number
// beyond the int range simply wraps.
int PatternIndex(std::int64_t frame) { return static_cast<int>(frame & 0x7fffffff); }

}  // namespace

std::uint64_t FrameIntervalMs(int fps) {
  if (fps <= 1) return 1000;
  const int interval = 1000 / fps;
  return interval > 0 ? static_cast<std::uint64_t>(interval) : 1;
}

void RunEncodeBenchmark(const BenchmarkConfig& config, const ResolutionProfile& resolution,
                        const VideoCodecProfile& codec, EncodeBenchmarkResult* result,
                        EncodedStream* stream, ProgressObserver& progress) {
  result->resolution = resolution;
  result->codec = codec;
  const velkari::InputCodec encoder_codec = EncoderCodecFor(codec.name);
  const int bitrate = BitrateForCodec(resolution, codec.name);

  velkari::MppEncoder encoder;
  if (!encoder.Open(resolution.width, resolution.height, config.fps, bitrate, encoder_codec)) {
    result->encode_error = "MppEncoder::Open failed";
    return;
  }
  encoder.GetHeader(&stream->header);

  // 64-bit so that no pair of command-line counts can overflow.
  const std::int64_t warmup = config.codec_warmup;
  const std::int64_t total = warmup + config.codec_frames;
  const std::uint64_t interval = FrameIntervalMs(config.fps);
  std::uint64_t pts = 0;
  std::vector<std::uint64_t> samples_us;
  Clock::time_point window_start{};
  Clock::time_point window_end{};
  std::int64_t cpu_start_ns = 0;
  std::int64_t cpu_end_ns = 0;

  for (std::int64_t i = 0; i < total; ++i) {
    if (osmerel::InterruptRequested()) {
      result->encode_error = osmerel::kInterruptedError;
      return;
    }
    std::uint8_t* addr = encoder.input_addr();
    if (addr != nullptr && resolution.width > 0 && resolution.height > 0 &&
        encoder.hor_stride() > 0 && encoder.ver_stride() > 0) {
      FillTestPatternNv12(addr, resolution.width, resolution.height, encoder.hor_stride(),
                          encoder.ver_stride(), PatternIndex(i));
    }
    std::vector<std::uint8_t> bytes;
    if (i == warmup) cpu_start_ns = ProcessCpuTimeNs();
    const Clock::time_point start = Clock::now();
    if (!encoder.EncodeCurrentFrame(pts, &bytes)) {
      result->encode_error = "EncodeCurrentFrame failed at frame " + std::to_string(i);
      return;
    }
    const Clock::time_point end = Clock::now();
    if (i + 1 == total) cpu_end_ns = ProcessCpuTimeNs();
    const std::uint64_t packet_size = bytes.size();
    stream->packets.push_back(EncodedPacket{std::move(bytes), pts});
    if (i == warmup) window_start = start;
    if (i >= warmup) {
      window_end = end;
      samples_us.push_back(LatencySampleUs(start, end));
      result->encoded_bytes += packet_size;
    }
    pts += interval;
    // The wall-clock window runs from the first measured call's start to the
    // last one's end, so anything done per frame lands inside it: a frame
    // only bumps a counter, the same work with or without a terminal, and
    // the display is drawn only after warm-up frames and after the loop.
    progress.FrameDone();
    if (i < warmup) progress.Refresh();
  }
  progress.Refresh();

  result->encode_success = true;
  result->encode_avg_ms = MeanLatencyMs(samples_us);
  result->encode_p95_ms = PercentileMs(samples_us, 0.95);
  result->encode_cpu_ms = CpuMsPerFrame(cpu_start_ns, cpu_end_ns, samples_us.size());
  if (!samples_us.empty() && config.codec_frames > 0) {
    result->encode_fps =
        WallClockRate(static_cast<std::uint64_t>(config.codec_frames), window_start, window_end);
  }
}

}  // namespace tarnwick
