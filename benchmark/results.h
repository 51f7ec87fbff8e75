// The rows of the reports and the report that collects them. A fresh record
// is all zero, false and empty; a failed measurement keeps that state apart
// from its error text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runcore/profiles.h"
#include "runcore/run_context.h"

namespace tarnwick {

struct EncodeBenchmarkResult {
  ResolutionProfile resolution;
  VideoCodecProfile codec;
  bool encode_success = false;
  std::string encode_error;
  std::string encode_error_detail;  // the platform call and result behind the error
  double encode_fps = 0.0;
  double encode_avg_ms = 0.0;
  double encode_p95_ms = 0.0;
  std::uint64_t encoded_bytes = 0;  // measured frames only
  double encode_cpu_ms = 0.0;       // process CPU time per measured frame
  // The latency of every measured frame, so that passes pool into one row.
  std::vector<std::uint64_t> samples_us;
};

struct DecodeBenchmarkResult {
  ResolutionProfile resolution;
  VideoCodecProfile codec;
  bool decode_success = false;
  bool decode_partial = false;  // succeeded, but the frame count is off
  std::string decode_error;
  std::string decode_error_detail;
  double decode_fps = 0.0;
  double decode_avg_ms = 0.0;
  double decode_p95_ms = 0.0;
  int decoded_frames = 0;
  int expected_decoded_frames = 0;
  double decode_cpu_ms = 0.0;  // process CPU time per measured picture
  std::vector<std::uint64_t> samples_us;
};

struct InferenceBenchmarkResult {
  std::string model_name;
  std::string model_path;
  bool success = false;
  std::string error;
  std::string error_detail;
  double infer_fps = 0.0;
  double infer_avg_ms = 0.0;
  double infer_p95_ms = 0.0;
  double preprocess_avg_ms = 0.0;
  double npu_avg_ms = 0.0;
  double npu_run_avg_ms = 0.0;  // rknn_run alone, inside the NPU window
  double infer_cpu_ms = 0.0;    // process CPU time per measured inference
  // Which path letterboxed the measured frames: the accelerator gives up for
  // good after a failure, so one row can hold both.
  int rga_preprocessed_frames = 0;
  int cpu_preprocessed_frames = 0;
  std::vector<std::uint64_t> samples_us;
};

// The rows of one pass over the whole sequence of measurements.
struct BenchmarkPass {
  std::vector<EncodeBenchmarkResult> encode_results;
  std::vector<DecodeBenchmarkResult> decode_results;
  std::vector<InferenceBenchmarkResult> inference_results;
};

struct BenchmarkReport {
  // Every pass's rows, in run order. The rows below pool them measurement by
  // measurement; with one pass they are that pass's rows.
  std::vector<BenchmarkPass> passes;
  std::vector<EncodeBenchmarkResult> encode_results;
  std::vector<DecodeBenchmarkResult> decode_results;
  std::vector<InferenceBenchmarkResult> inference_results;
  std::vector<std::string> notices;
  std::string markdown_path;
  std::string video_csv_path;
  std::string inference_csv_path;
  std::string json_path;
  RunContext context;
};

}  // namespace tarnwick
