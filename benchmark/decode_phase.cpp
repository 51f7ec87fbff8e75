#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/internal/benchmark_names.h"
#include "benchmark/internal/phases.h"
#include "common/interrupt.h"
#include "media/mpp_decoder.h"
#include "runcore/catalogue.h"
#include "runcore/run_pooling.h"
#include "runcore/statistics.h"
#include "runcore/timed_loop.h"

namespace tarnwick {
namespace {

// One stored packet a frame, the last one with the end-of-stream flag. The
// figures come from the decoder's own latency of each picture, handed to the
// frame callback inside these calls.
class DecodeFrames : public FrameWork {
 public:
  DecodeFrames(velkari::MppDecoder& decoder, const EncodedStream& stream)
      : decoder_(decoder), stream_(stream) {}

  bool Run(std::int64_t frame, std::string* error) override {
    const size_t index = static_cast<size_t>(frame);
    const EncodedPacket& packet = stream_.packets[index];
    const bool eos = index + 1 == stream_.packets.size();
    if (decoder_.Decode(packet.data.data(), packet.data.size(), eos, packet.pts_ms)) return true;
    *error = "Decode failed at packet " + std::to_string(frame);
    return false;
  }

 private:
  velkari::MppDecoder& decoder_;
  const EncodedStream& stream_;
};

}  // namespace

void RunDecodeBenchmark(const BenchmarkConfig& config, const ResolutionProfile& resolution,
                        const EncodedStream& stream, Run* result, ProgressObserver& progress) {
  *result = EmptyDecodeRun(resolution);
  VideoCounters& video = result->video();
  if (stream.packets.empty()) {
    result->error = "No encoded packets available for decode benchmark";
    return;
  }
  video.expected_decoded_frames = config.codec_frames;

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
    result->error = "MppDecoder::Open failed";
    result->failure = decoder.last_failure();
    return;
  }
  if (!stream.header.empty() &&
      !decoder.Decode(stream.header.data(), stream.header.size(), false, 0)) {
    result->error = "Header decode failed";
    result->failure = decoder.last_failure();
    decoder.Close();
    return;
  }
  // The decoder's pictures come out inside Decode calls, so the CPU time is
  // read around the packets of the measured pictures: from the first packet
  // after the warm-up ones to the end of the stream.
  const std::int64_t packets = static_cast<std::int64_t>(stream.packets.size());
  LoopPlan plan;
  plan.warmup_frames = std::min(warmup, packets);
  plan.measured_frames = packets - plan.warmup_frames;
  plan.read_process_cpu = true;
  plan.keep_samples = false;
  DecodeFrames frames(decoder, stream);
  const LoopRun run = RunTimedLoop(plan, LoopClock::now(), frames, nullptr, progress);
  const bool failed = run.end == LoopEnd::kFailed;
  if (failed) result->failure = decoder.last_failure();
  decoder.Close();
  if (run.end != LoopEnd::kCompleted) {
    result->error = failed ? run.error : osmerel::kInterruptedError;
    return;
  }

  video.decoded_frames = static_cast<int>(samples_us.size());
  result->iterations = video.decoded_frames;
  if (samples_us.empty()) {
    result->error = "No measured decoded frames were collected";
    return;
  }
  result->success = true;
  video.partial = video.decoded_frames != config.codec_frames;
  if (video.partial)
    result->error = PartialDecodeMessage(config.codec_frames, video.decoded_frames);
  result->mean_ms = MeanLatencyMs(samples_us);
  result->p95_ms = PercentileMs(samples_us, 0.95);
  result->rate = LatencySumRate(samples_us);
  result->cpu_ms = CpuMsPerFrame(run.cpu_start_ns, run.cpu_end_ns, samples_us.size());
  result->samples_us = std::move(samples_us);
}

Run EmptyDecodeRun(const ResolutionProfile& resolution) {
  Run run = EmptyRun(RunKind::kDecode, DecodeName(resolution));
  run.video().resolution = resolution;
  run.video().codec = VideoCodecFor("mjpg");
  run.video().bitrate_bps = resolution.mjpg_bitrate_bps;
  return run;
}

}  // namespace tarnwick
