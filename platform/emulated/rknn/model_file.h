// The emulated model file: what an emulated YOLOv8 model declares about its
// tensors, and its byte format (described in README.md here). A real compiled
// model is not of this format and is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/emulated/rknn/rknn_runtime.h"
#include "platform/emulated/rknn/tensor_elements.h"

namespace rkemu {

inline constexpr char kModelMagic[8] = {'R', 'K', 'E', 'M', 'U', 'N', 'N', '\x1a'};
inline constexpr uint32_t kModelVersion = 1;
inline constexpr size_t kModelNameBytes = 32;
inline constexpr size_t kTensorNameBytes = 64;
inline constexpr size_t kModelHeaderBytes = 8 + 4 * 4 + kModelNameBytes;
inline constexpr size_t kTensorRecordBytes = kTensorNameBytes + 4 * 5 + 4 * 4 + 4 + 4;
inline constexpr size_t kModelTrailerBytes = 4;
inline constexpr uint32_t kMaxModelOutputs = 32;
inline constexpr uint32_t kMaxBackboneMmacs = 100000;

enum class TensorRole : uint32_t {
  kImage = 0,            // the model input: an RGB picture
  kBoxDistribution = 1,  // 4 sides x bins distribution logits per cell
  kClassScores = 2,      // one score per class per cell
  kScoreSum = 3,         // sum of the class scores per cell
};

struct TensorInfo {
  std::string name;
  TensorRole role = TensorRole::kImage;
  uint32_t branch = 0;
  rknn_tensor_format fmt = RKNN_TENSOR_NCHW;
  Quantisation quant;
  // Always four dims, N first; the order of the other three follows fmt.
  std::array<uint32_t, 4> dims{};

  uint32_t Channels() const { return fmt == RKNN_TENSOR_NHWC ? dims[3] : dims[1]; }
  uint32_t Height() const { return fmt == RKNN_TENSOR_NHWC ? dims[1] : dims[2]; }
  uint32_t Width() const { return fmt == RKNN_TENSOR_NHWC ? dims[2] : dims[3]; }
  size_t ElementCount() const { return static_cast<size_t>(dims[0]) * dims[1] * dims[2] * dims[3]; }
  size_t ByteSize() const { return ElementCount() * ElementSize(quant.type); }
  // Element index of (channel, cell) with cell = row * Width() + col.
  size_t IndexOf(uint32_t channel, size_t cell) const {
    if (fmt == RKNN_TENSOR_NHWC) return cell * Channels() + channel;
    return static_cast<size_t>(channel) * Height() * Width() + cell;
  }
};

struct ModelDescription {
  std::string name;
  // Multiply-accumulates per run, in millions: the run spends this much CPU
  // work so that bigger models take proportionally longer.
  uint32_t backbone_mmacs = 0;
  TensorInfo input;
  std::vector<TensorInfo> outputs;  // in output index order
};

// Where one detection branch's tensors are, as output indexes.
struct BranchLayout {
  uint32_t stride = 0;
  uint32_t grid_height = 0;
  uint32_t grid_width = 0;
  uint32_t box_output = 0;
  uint32_t class_output = 0;
  int score_sum_output = -1;  // -1: the model has none
};

// A model that passed every check, with its branches resolved.
struct LoadedModel {
  ModelDescription description;
  std::vector<BranchLayout> branches;  // by branch number, strides ascending
  uint32_t bins = 0;                   // per box side
  uint32_t classes = 0;
};

std::vector<uint8_t> SerializeModel(const ModelDescription& model);

// Checks that the tensors form a consistent YOLOv8 head and resolves the
// branches; false with a reason otherwise.
bool ValidateModel(const ModelDescription& model, LoadedModel* loaded, std::string* error);

// Parses and validates a whole model file.
bool ParseModel(const void* data, size_t size, LoadedModel* loaded, std::string* error);

}  // namespace rkemu
