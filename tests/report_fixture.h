// A small finished run for the report tests: every kind of row in success,
// partial and failure states, texts that need CSV quoting, and figures whose
// formatting differs between the CSV (6 significant digits) and the Markdown
// summary (one decimal).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "benchmark/results.h"
#include "runcore/profiles.h"
#include "runcore/run_record.h"

namespace tarnwick {
namespace test_reports {

// The three rates after the size are for mjpg, h264 and h265, in that order.
inline ResolutionProfile Res720p() { return {"720p", 1280, 720, 20000000, 4000000, 3000000}; }
inline ResolutionProfile Res1080p() { return {"1080p", 1920, 1080, 30000000, 8000000, 7000000}; }
inline ResolutionProfile Res8k() { return {"8k", 7680, 4320, 90000000, 64000000, 60000000}; }

inline Run Encode(ResolutionProfile resolution, std::string codec, bool success, std::string error,
                  double fps, double avg_ms, double p95_ms, std::uint64_t bytes) {
  // The name must be built before the moves below empty resolution and codec. It comes out as
  // "encode/720p/h264", the key by which JSON entries and samples are matched.
  Run row = EmptyRun(RunKind::kEncode, "encode/" + resolution.name + "/" + codec);
  row.video().resolution = std::move(resolution);
  row.video().codec.name = std::move(codec);
  // Reads the row's own copies, because the parameters have been moved from by now.
  row.video().bitrate_bps = BitrateForCodec(row.video().resolution, row.video().codec.name);
  row.success = success;
  // A failed encode has no iterations, even when the caller passes figures for it.
  row.iterations = success ? 120 : 0;
  row.error = std::move(error);
  row.rate = fps;
  row.mean_ms = avg_ms;
  row.p95_ms = p95_ms;
  row.video().encoded_bytes = bytes;
  return row;
}

inline Run Decode(ResolutionProfile resolution, bool success, bool partial, std::string error,
                  double fps, double avg_ms, double p95_ms, int decoded, int expected) {
  Run row = EmptyRun(RunKind::kDecode, "decode/" + resolution.name + "/mjpg");
  row.video().resolution = std::move(resolution);
  row.video().codec.name = "mjpg";
  row.video().bitrate_bps = row.video().resolution.mjpg_bitrate_bps;
  row.success = success;
  // Iterations follow the decoded frames and not the success flag, so a partial decode of 118 out
  // of 120 counts 118.
  row.iterations = decoded;
  row.video().partial = partial;
  row.error = std::move(error);
  row.rate = fps;
  row.mean_ms = avg_ms;
  row.p95_ms = p95_ms;
  row.video().decoded_frames = decoded;
  row.video().expected_decoded_frames = expected;
  return row;
}

inline Run Infer(std::string model, std::string path, bool success, std::string error, double fps,
                 double avg_ms, double p95_ms, double preprocess_ms, double npu_ms) {
  Run row = EmptyRun(RunKind::kInference, "infer/" + model);
  row.inference().model_name = std::move(model);
  row.inference().model_path = std::move(path);
  row.success = success;
  // Seven matches infer_frames in the JSON test's configuration.
  row.iterations = success ? 7 : 0;
  row.error = std::move(error);
  row.rate = fps;
  row.mean_ms = avg_ms;
  row.p95_ms = p95_ms;
  row.inference().preprocess_ms = preprocess_ms;
  row.inference().npu_ms = npu_ms;
  return row;
}

inline BenchmarkReport SampleReport() {
  BenchmarkReport report;
  // Tests address these rows by position: encodes are 0 to 2, decodes 3 to 5 and inferences 6 to
  // 8. Inserting or moving a row means changing those indexes and the expected CSV and Markdown
  // texts.
  report.rows = {
      Encode(Res1080p(), "mjpg", true, "", 29.9700012, 12.3456789, 33.36, 3145728),
      Encode(Res720p(), "h264", false, "open failed: -1, \"busy\"", 5.5, 2.25, 3.75, 524288),
      Encode(Res720p(), "h265", true, "", 1250000, 0.000012, 0.0001, 0),
      Decode(Res1080p(), true, false, "", 120, 8.26, 9.71, 120, 120),
      Decode(Res720p(), true, true, "decoded 118 of 120 frames", 29.9700012, 33.3667, 40.12, 118,
             120),
      Decode(Res8k(), false, false, "no stream\nto decode", 0, 0, 0, 0, 0),
      Infer("yolov8n", "/opt/models/yolov8n_rk3576.rknn", true, "", 45.678, 21.8923, 25.04, 3.14159,
            15.5),
      Infer("yolov8s", "", false, "model file not found: yolov8s_rk3576.rknn", 0, 0, 0, 0, 0),
      Infer("yolov8m", "/models,v2/yolov8m_rk3576.rknn", false, "rknn_init failed: -6", 3.5, 1, 2,
            3, 4),
  };
  // The pipe would split a table cell, but notices are written as list items and keep it
  // unchanged.
  report.notices = {"Encode latency covers one EncodeCurrentFrame call.", "Figures | as measured"};
  return report;
}

}  // namespace test_reports
}  // namespace tarnwick
