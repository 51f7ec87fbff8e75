// The detector's output records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace osmerel {

// One detection in source-picture pixels.
struct DetectionBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;   // at least 2
  int32_t height = 0;  // at least 2
  int32_t class_id = 0;
  float score = 0.0f;
  std::string label;  // class name, or "unknown"
};

// The result of one inference. The caller owns it and may reuse it.
struct DetectionFrame {
  uint64_t pts_ms = 0;
  int32_t source_width = 0;
  int32_t source_height = 0;
  int32_t input_width = 0;
  int32_t input_height = 0;
  int64_t preprocess_us = 0;
  int64_t npu_us = 0;
  // rknn_run alone: npu_us also covers fetching and decoding the outputs
  // when the runtime does not report its run time.
  int64_t npu_run_us = 0;
  // Letterboxed on the 2D accelerator; false when the CPU did it.
  bool preprocessed_on_rga = false;
  std::vector<DetectionBox> detections;  // highest score first
};

}  // namespace osmerel
