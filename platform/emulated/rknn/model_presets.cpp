#include "platform/emulated/rknn/model_presets.h"

namespace rkemu {
namespace {

constexpr uint32_t kInputSide = 640;
constexpr uint32_t kBoxChannels = 64;
constexpr uint32_t kClasses = 80;
constexpr uint32_t kStrides[3] = {8, 16, 32};

// Per-branch quantisation of the INT8 models, as a calibrated compile gives
// them; the UINT8 models use the same ranges shifted by 128.
struct BranchQuantisation {
  int32_t box_zp;
  float box_scale;
  float class_scale;
  float sum_scale;
};
constexpr BranchQuantisation kInt8Quantisation[3] = {
    {-58, 0.118f, 0.003921f, 0.003910f},
    {-45, 0.094f, 0.003840f, 0.003500f},
    {-34, 0.083f, 0.003690f, 0.003100f},
};

// Backbone work in proportion to the published multiply-accumulate counts of
// the three sizes (8.7, 28.6 and 78.9 GFLOPs), scaled down to keep a host run short.
struct Variant {
  const char* name;
  uint32_t backbone_mmacs;
};
constexpr Variant kVariants[] = {{"yolov8n", 60}, {"yolov8s", 197}, {"yolov8m", 544}};

std::array<uint32_t, 4> Dims(rknn_tensor_format fmt, uint32_t channels, uint32_t height,
                             uint32_t width) {
  if (fmt == RKNN_TENSOR_NHWC) return {1, height, width, channels};
  return {1, channels, height, width};
}

Quantisation Quantised(rknn_tensor_type type, int32_t int8_zp, float scale) {
  Quantisation q;
  q.type = type;
  if (type == RKNN_TENSOR_INT8) {
    q.zp = int8_zp;
    q.scale = scale;
  } else if (type == RKNN_TENSOR_UINT8) {
    q.zp = int8_zp + 128;
    q.scale = scale;
  }
  return q;
}

TensorInfo Output(const std::string& name, TensorRole role, uint32_t branch, rknn_tensor_format fmt,
                  Quantisation quant, uint32_t channels, uint32_t grid) {
  TensorInfo tensor;
  tensor.name = name;
  tensor.role = role;
  tensor.branch = branch;
  tensor.fmt = fmt;
  tensor.quant = quant;
  tensor.dims = Dims(fmt, channels, grid, grid);
  return tensor;
}

}  // namespace

std::vector<std::string> Yolov8Variants() {
  std::vector<std::string> names;
  for (const Variant& variant : kVariants) names.emplace_back(variant.name);
  return names;
}

bool BuildYolov8Model(const std::string& variant, const Yolov8Layout& layout,
                      ModelDescription* model, std::string* error) {
  const Variant* found = nullptr;
  for (const Variant& candidate : kVariants) {
    if (variant == candidate.name) found = &candidate;
  }
  if (found == nullptr) {
    *error = "unknown model variant '" + variant + "' (yolov8n, yolov8s or yolov8m)";
    return false;
  }
  if (layout.outputs_per_branch != 2 && layout.outputs_per_branch != 3) {
    *error = "6 or 9 outputs";
    return false;
  }
  if ((layout.fmt != RKNN_TENSOR_NCHW && layout.fmt != RKNN_TENSOR_NHWC) ||
      !IsSupportedElementType(layout.type)) {
    *error = "layout must be NCHW or NHWC and the type INT8, UINT8, FLOAT16 or FLOAT32";
    return false;
  }
  ModelDescription result;
  result.name = found->name;
  result.backbone_mmacs = found->backbone_mmacs;
  result.input.name = "images";
  result.input.role = TensorRole::kImage;
  result.input.fmt = RKNN_TENSOR_NHWC;
  result.input.quant = Quantised(layout.type, -128, 1.0f / 255.0f);
  result.input.dims = {1, kInputSide, kInputSide, 3};
  for (uint32_t b = 0; b < 3; ++b) {
    const BranchQuantisation& bq = kInt8Quantisation[b];
    const uint32_t grid = kInputSide / kStrides[b];
    const std::string suffix = "_p" + std::to_string(b + 3);
    result.outputs.push_back(Output("box" + suffix, TensorRole::kBoxDistribution, b, layout.fmt,
                                    Quantised(layout.type, bq.box_zp, bq.box_scale), kBoxChannels,
                                    grid));
    result.outputs.push_back(Output("cls" + suffix, TensorRole::kClassScores, b, layout.fmt,
                                    Quantised(layout.type, -128, bq.class_scale), kClasses, grid));
    if (layout.outputs_per_branch == 3) {
      result.outputs.push_back(Output("sum" + suffix, TensorRole::kScoreSum, b, layout.fmt,
                                      Quantised(layout.type, -128, bq.sum_scale), 1, grid));
    }
  }
  *model = std::move(result);
  return true;
}

}  // namespace rkemu
