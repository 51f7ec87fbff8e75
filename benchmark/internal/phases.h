// The encode and decode phases of one resolution, and what they hand on to
// each other: the compressed frames of one encode run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "benchmark/benchmark_config.h"
#include "benchmark/results.h"
#include "runcore/profiles.h"
#include "runcore/progress_observer.h"
#include "runcore/run_record.h"

namespace tarnwick {

struct EncodedPacket {
  std::vector<std::uint8_t> data;  // one compressed frame, never empty
  std::uint64_t pts_ms = 0;        // the time stamp the encoder was given
};

struct EncodedStream {
  std::vector<EncodedPacket> packets;  // warm-up frames included, in encode order
  std::vector<std::uint8_t> header;    // parameter sets; empty for MJPG
};

// Synthetic time stamp step: 1000 ms up to 1 frame/s, else 1000 / fps
// rounded down, but never 0.
std::uint64_t FrameIntervalMs(int fps);

// Encodes codec_warmup + codec_frames test pictures of one resolution and
// codec, keeping every compressed frame in *stream.
void RunEncodeBenchmark(const BenchmarkConfig& config, const ResolutionProfile& resolution,
                        const VideoCodecProfile& codec, Run* result, EncodedStream* stream,
                        ProgressObserver& progress = NoProgress());

// Decodes an MJPG stream packet by packet and measures the decoder's own
// latency for the pictures after the warm-up ones.
void RunDecodeBenchmark(const BenchmarkConfig& config, const ResolutionProfile& resolution,
                        const EncodedStream& stream, Run* result,
                        ProgressObserver& progress = NoProgress());

// An encode of `resolution` and `codec` with nothing measured: its name, what
// it encodes and at which bitrate.
Run EmptyEncodeRun(const ResolutionProfile& resolution, const VideoCodecProfile& codec);

// A decode of `resolution` with nothing measured: its name and what it decodes.
Run EmptyDecodeRun(const ResolutionProfile& resolution);

}  // namespace tarnwick
