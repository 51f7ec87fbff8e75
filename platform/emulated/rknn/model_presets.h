// The emulated YOLOv8 models: yolov8n, yolov8s and yolov8m with the tensors a
// YOLOv8 model compiled for this chip has, and the other output layouts the
// detector must read.
#pragma once

#include <string>
#include <vector>

#include "platform/emulated/rknn/model_file.h"

namespace rkemu {

struct Yolov8Layout {
  uint32_t outputs_per_branch = 3;  // 3: box, classes, score sum; 2: no score sum
  rknn_tensor_format fmt = RKNN_TENSOR_NCHW;
  rknn_tensor_type type = RKNN_TENSOR_INT8;
};

// "yolov8n", "yolov8s", "yolov8m".
std::vector<std::string> Yolov8Variants();

// The description of `variant` in `layout`; false with a reason for an unknown
// variant or an unsupported layout.
bool BuildYolov8Model(const std::string& variant, const Yolov8Layout& layout,
                      ModelDescription* model, std::string* error);

}  // namespace rkemu
