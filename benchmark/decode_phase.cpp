#include <cstdint>
#include <string>
#include <vector>

#include "benchmark/internal/phases.h"
#include "benchmark/statistics.h"
#include "common/interrupt.h"
#include "media/mpp_decoder.h"

namespace tarnwick {

void RunDecodeBenchmark(const BenchmarkConfig& config, const ResolutionProfile& resolution,
                        const EncodedStream& stream, DecodeBenchmarkResult* result,
                        ProgressObserver& progress) {
  result->resolution = resolution;
  result->codec = VideoCodecProfile{"mjpg"};
  if (stream.packets.empty()) {
    result->decode_error = "No encoded packets available for decode benchmark";
    return;
  }
  result->expected_decoded_frames = config.codec_frames;

  // Pictures first_measured .. last_measured (1-based, output order) are
  // measured; 64-bit so that no pair of command-line counts can overflow.
  const std::int64_t warmup = config.codec_warmup;
  const std::int64_t last_measured = warmup + config.codec_frames;
  std::int64_t delivered = 0;
  std::vector<std::uint64_t> samples_us;
  const velkari::FrameCallback callback = [&](const velkari::DecodedFrame& frame) {
    ++delivered;
    if (delivered > warmup && delivered <= last_measured)
      samples_us.push_back(frame.decode_latency_us);
  };

  velkari::MppDecoder decoder;
  if (!decoder.Open(velkari::InputCodec::kMjpeg, config.fps, resolution.width, resolution.height,
                    callback)) {
    result->decode_error = "MppDecoder::Open failed";
    return;
  }
  if (!stream.header.empty() &&
      !decoder.Decode(stream.header.data(), stream.header.size(), false, 0)) {
    result->decode_error = "Header decode failed";
    decoder.Close();
    return;
  }
  // The decoder's pictures come out inside Decode calls, so the CPU time is
  // read around the packets of the measured pictures: from the first packet
  // after the warm-up ones to the end of the stream.
  const size_t count = stream.packets.size();
  std::int64_t cpu_start_ns = 0;
  for (size_t i = 0; i < count; ++i) {
    if (osmerel::InterruptRequested()) {
      result->decode_error = osmerel::kInterruptedError;
      decoder.Close();
      return;
    }
    const EncodedPacket& packet = stream.packets[i];
    if (static_cast<std::int64_t>(i) == warmup) cpu_start_ns = ProcessCpuTimeNs();
    if (!decoder.Decode(packet.data.data(), packet.data.size(), i + 1 == count, packet.pts_ms)) {
      result->decode_error = "Decode failed at packet " + std::to_string(i);
      decoder.Close();
      return;
    }
    // Only counted while the CPU time of the measured packets runs; drawn
    // before the first of them and after the last.
    progress.FrameDone();
    if (static_cast<std::int64_t>(i) < warmup) progress.Refresh();
  }
  const std::int64_t cpu_end_ns = ProcessCpuTimeNs();
  decoder.Close();
  progress.Refresh();

  result->decoded_frames = static_cast<int>(samples_us.size());
  if (samples_us.empty()) {
    result->decode_error = "No measured decoded frames were collected";
    return;
  }
  result->decode_success = true;
  result->decode_partial = result->decoded_frames != config.codec_frames;
  if (result->decode_partial) {
    result->decode_error =
        "Decoded measured frame count mismatch, expected=" + std::to_string(config.codec_frames) +
        " actual=" + std::to_string(result->decoded_frames);
  }
  result->decode_avg_ms = MeanLatencyMs(samples_us);
  result->decode_p95_ms = PercentileMs(samples_us, 0.95);
  result->decode_fps = LatencySumRate(samples_us);
  result->decode_cpu_ms = CpuMsPerFrame(cpu_start_ns, cpu_end_ns, samples_us.size());
}

}  // namespace tarnwick
