#include "detector/internal/tensor_decode.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace osmerel {
namespace internal {
namespace {

float Dequantize(int quantized, const TensorView& tensor) {
  return static_cast<float>(quantized - tensor.zero_point) * tensor.scale;
}

std::size_t BoxIndex(const TensorView& box, const BoxGeometry& geometry, int cell, int channel) {
  if (box.nhwc) {
    return static_cast<std::size_t>(cell) * (geometry.channels / 4 * 4) + channel;
  }
  return static_cast<std::size_t>(channel) * geometry.height * geometry.width + cell;
}

}  // namespace

CandidateBox MakeCandidate(int row, int col, float stride, const float distances[4], float score,
                           int class_id) {
  CandidateBox box;
  const float c = static_cast<float>(col);
  const float r = static_cast<float>(row);
  box.x = (c - distances[0] + 0.5f) * stride;
  box.y = (r - distances[1] + 0.5f) * stride;
  box.width = (c + distances[2] + 0.5f) * stride - box.x;
  box.height = (r + distances[3] + 0.5f) * stride - box.y;
  box.score = score;
  box.class_id = class_id;
  return box;
}

BoxGeometry BoxGeometryOf(const TensorView& box) { return ShapeOfDims(box.dims, box.nhwc); }

float HalfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const int exponent = (half >> 10) & 0x1F;
  std::uint32_t mantissa = half & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | (static_cast<std::uint32_t>(exponent + 127 - 15) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: normalise into the float's wider exponent range.
    int shift = 0;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      ++shift;
    }
    mantissa &= 0x3FFu;
    bits = sign | (static_cast<std::uint32_t>(127 - 15 + 1 - shift) << 23) | (mantissa << 13);
  }
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

float ReadElement(const TensorView& tensor, std::size_t index) {
  switch (tensor.type) {
    case kFloat32: {
      float value;
      std::memcpy(&value, static_cast<const unsigned char*>(tensor.data) + index * 4, 4);
      return value;
    }
    case kFloat16: {
      std::uint16_t half;
      std::memcpy(&half, static_cast<const unsigned char*>(tensor.data) + index * 2, 2);
      return HalfToFloat(half);
    }
    case kInt8:
      return Dequantize(static_cast<const std::int8_t*>(tensor.data)[index], tensor);
    case kUint8:
      return Dequantize(static_cast<const std::uint8_t*>(tensor.data)[index], tensor);
    default:
      return 0.0f;
  }
}

float ReadScore(const TensorView& scores, int cell, int class_index) {
  if (scores.nhwc) {
    return ReadElement(scores, static_cast<std::size_t>(cell) * kClassCount + class_index);
  }
  const std::size_t plane = static_cast<std::size_t>(scores.dims[2]) * scores.dims[3];
  return ReadElement(scores, cell + class_index * plane);
}

float DecodeDistance(const float* values, int bins) {
  float maximum = -FLT_MAX;
  for (int k = 0; k < bins; ++k) {
    if (values[k] > maximum) maximum = values[k];
  }
  float weighted = 0.0f;
  float total = 0.0f;
  for (int k = 0; k < bins; ++k) {
    const float e = std::exp(values[k] - maximum);
    weighted += static_cast<float>(k) * e;
    total += e;
  }
  return weighted / total;
}

void ScanBranchReference(const BranchTensors& tensors, const ScanParams& params,
                         std::vector<CandidateBox>* candidates) {
  const BoxGeometry geometry = BoxGeometryOf(tensors.box);
  if (geometry.height <= 0 || geometry.width <= 0) return;
  const int bins = geometry.channels / 4;
  const float stride = static_cast<float>(params.input_height / geometry.height);
  const bool gate = tensors.has_score_sum && tensors.score_sum.data != nullptr;
  float values[kMaxBoxChannels];
  for (int row = 0; row < geometry.height; ++row) {
    for (int col = 0; col < geometry.width; ++col) {
      const int cell = row * geometry.width + col;
      if (gate && ReadElement(tensors.score_sum, cell) < params.conf_threshold) continue;
      float best = 0.0f;
      int best_class = -1;
      for (int j = 0; j < kClassCount; ++j) {
        const float s = ReadScore(tensors.scores, cell, j);
        if (s > params.conf_threshold && s > best) {
          best = s;
          best_class = j;
        }
      }
      if (best_class < 0) continue;
      float distances[4];
      for (int side = 0; side < 4; ++side) {
        for (int k = 0; k < bins; ++k) {
          values[k] =
              ReadElement(tensors.box, BoxIndex(tensors.box, geometry, cell, side * bins + k));
        }
        distances[side] = DecodeDistance(values, bins);
      }
      candidates->push_back(MakeCandidate(row, col, stride, distances, best, best_class));
    }
  }
}

}  // namespace internal
}  // namespace osmerel
