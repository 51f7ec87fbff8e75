// One measurement as both programs record it, from the loop that measured it
// to every report that shows it: a pass of an encode, decode or inference, a
// pooled row of several passes, or a configuration of the capacity programs.
// Reports read only this record, so a figure is computed once, where it is
// measured or pooled, and every file shows the same one.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/call_failure.h"
#include "runcore/profiles.h"

namespace tarnwick {

enum class RunKind { kEncode, kDecode, kInference, kStreams, kSoak };

// What an encode or decode measured beside its latencies.
struct VideoCounters {
  ResolutionProfile resolution;
  VideoCodecProfile codec;
  int bitrate_bps = 0;
  std::uint64_t encoded_bytes = 0;  // encode: measured frames only
  int decoded_frames = 0;           // decode: measured pictures
  int expected_decoded_frames = 0;
  bool partial = false;  // decode: succeeded, but the picture count is off
};

struct InferenceCounters {
  std::string model_name;
  std::string model_path;
  double preprocess_ms = 0.0;
  double npu_ms = 0.0;
  double npu_run_ms = 0.0;  // rknn_run alone, inside the NPU window
  // Which path letterboxed the measured frames: the accelerator gives up for
  // good after a failure, so one row can hold both.
  int rga_frames = 0;
  int cpu_frames = 0;
};

// A configuration of concurrent real-time instances.
struct StreamCounters {
  std::int64_t frames = 0;  // due frames of every instance
  std::int64_t missed = 0;  // frames late or never finished
  double slowest_fps = 0.0;
  bool sustained = false;
};

// Which pass of how many a run is; a pooled run stands for all `of` passes.
struct RunPass {
  int index = 0;
  int of = 1;
  bool pooled = false;
};

struct Run {
  RunKind kind = RunKind::kEncode;
  std::string name;  // "encode/720p/h264", "infer/yolov8n", ...
  bool success = false;
  // Why it failed, or what a partial decode is short of; the platform's cause
  // of a failure in `failure` where one is known. A failure no platform call
  // is behind (a model file not found) keeps only its `detail`.
  std::string error;
  osmerel::CallFailure failure;
  // The latency of every measured frame; a pooled run holds every pass's.
  std::vector<std::uint64_t> samples_us;
  std::int64_t iterations = 0;  // measured frames, as the result file counts them
  double rate = 0.0;            // frames, pictures or inferences per second
  double mean_ms = 0.0;
  double p95_ms = 0.0;
  double cpu_ms = 0.0;  // process CPU time per measured frame
  int threads = 1;      // concurrent instances
  RunPass pass;
  std::variant<VideoCounters, InferenceCounters, StreamCounters> counters;

  // What the reports and the log say behind `error`; empty when nothing is known.
  std::string ErrorDetail() const { return failure.empty() ? failure.detail : failure.Describe(); }

  VideoCounters& video() { return std::get<VideoCounters>(counters); }
  const VideoCounters& video() const { return std::get<VideoCounters>(counters); }
  InferenceCounters& inference() { return std::get<InferenceCounters>(counters); }
  const InferenceCounters& inference() const { return std::get<InferenceCounters>(counters); }
  StreamCounters& streams() { return std::get<StreamCounters>(counters); }
  const StreamCounters& streams() const { return std::get<StreamCounters>(counters); }
};

// A run of `kind` with the counters that kind carries, nothing measured yet.
Run EmptyRun(RunKind kind, std::string name);

}  // namespace tarnwick
