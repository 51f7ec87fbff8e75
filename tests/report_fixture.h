// A small finished run for the report tests: every kind of row in success,
// partial and failure states, texts that need CSV quoting, and figures whose
// formatting differs between the CSV (6 significant digits) and the Markdown
// summary (one decimal).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "benchmark/results.h"

namespace tarnwick {
namespace test_reports {

inline ResolutionProfile Res720p() { return {"720p", 1280, 720, 20000000, 4000000, 3000000}; }
inline ResolutionProfile Res1080p() { return {"1080p", 1920, 1080, 30000000, 8000000, 7000000}; }
inline ResolutionProfile Res8k() { return {"8k", 7680, 4320, 90000000, 64000000, 60000000}; }

inline EncodeBenchmarkResult Encode(ResolutionProfile resolution, std::string codec, bool success,
                                    std::string error, double fps, double avg_ms, double p95_ms,
                                    std::uint64_t bytes) {
  EncodeBenchmarkResult row;
  row.resolution = std::move(resolution);
  row.codec.name = std::move(codec);
  row.encode_success = success;
  row.encode_error = std::move(error);
  row.encode_fps = fps;
  row.encode_avg_ms = avg_ms;
  row.encode_p95_ms = p95_ms;
  row.encoded_bytes = bytes;
  return row;
}

inline DecodeBenchmarkResult Decode(ResolutionProfile resolution, bool success, bool partial,
                                    std::string error, double fps, double avg_ms, double p95_ms,
                                    int decoded, int expected) {
  DecodeBenchmarkResult row;
  row.resolution = std::move(resolution);
  row.codec.name = "mjpg";
  row.decode_success = success;
  row.decode_partial = partial;
  row.decode_error = std::move(error);
  row.decode_fps = fps;
  row.decode_avg_ms = avg_ms;
  row.decode_p95_ms = p95_ms;
  row.decoded_frames = decoded;
  row.expected_decoded_frames = expected;
  return row;
}

inline InferenceBenchmarkResult Infer(std::string model, std::string path, bool success,
                                      std::string error, double fps, double avg_ms, double p95_ms,
                                      double preprocess_ms, double npu_ms) {
  InferenceBenchmarkResult row;
  row.model_name = std::move(model);
  row.model_path = std::move(path);
  row.success = success;
  row.error = std::move(error);
  row.infer_fps = fps;
  row.infer_avg_ms = avg_ms;
  row.infer_p95_ms = p95_ms;
  row.preprocess_avg_ms = preprocess_ms;
  row.npu_avg_ms = npu_ms;
  return row;
}

inline BenchmarkReport SampleReport() {
  BenchmarkReport report;
  report.encode_results = {
      Encode(Res1080p(), "mjpg", true, "", 29.9700012, 12.3456789, 33.36, 3145728),
      Encode(Res720p(), "h264", false, "open failed: -1, \"busy\"", 5.5, 2.25, 3.75, 524288),
      Encode(Res720p(), "h265", true, "", 1250000, 0.000012, 0.0001, 0),
  };
  report.decode_results = {
      Decode(Res1080p(), true, false, "", 120, 8.26, 9.71, 120, 120),
      Decode(Res720p(), true, true, "decoded 118 of 120 frames", 29.9700012, 33.3667, 40.12, 118,
             120),
      Decode(Res8k(), false, false, "no stream\nto decode", 0, 0, 0, 0, 0),
  };
  report.inference_results = {
      Infer("yolov8n", "/opt/models/yolov8n_rk3576.rknn", true, "", 45.678, 21.8923, 25.04, 3.14159,
            15.5),
      Infer("yolov8s", "", false, "model file not found: yolov8s_rk3576.rknn", 0, 0, 0, 0, 0),
      Infer("yolov8m", "/models,v2/yolov8m_rk3576.rknn", false, "rknn_init failed: -6", 3.5, 1, 2,
            3, 4),
  };
  report.notices = {"Encode latency covers one EncodeCurrentFrame call.", "Figures | as measured"};
  return report;
}

}  // namespace test_reports
}  // namespace tarnwick
