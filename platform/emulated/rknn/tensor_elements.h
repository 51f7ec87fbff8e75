// Element types of the emulated runtime's tensors: sizes, FP16 conversion and
// the affine quantisation that 8-bit tensors carry (value = (q - zp) * scale).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/emulated/rknn/rknn_runtime.h"

namespace rkemu {

// True for the four element types that model files may use.
bool IsSupportedElementType(rknn_tensor_type type);
// Bytes per element; 0 for an unsupported type.
size_t ElementSize(rknn_tensor_type type);

uint16_t FloatToHalf(float value);  // round to nearest even, saturating to ±inf
float HalfToFloat(uint16_t half);

// Affine quantisation of one tensor. Float tensors ignore zp and scale.
struct Quantisation {
  rknn_tensor_type type = RKNN_TENSOR_FLOAT32;
  int32_t zp = 0;
  float scale = 1.0f;
};

// The code range of an 8-bit type (for float types, 0 and 0).
int32_t MinCode(rknn_tensor_type type);
int32_t MaxCode(rknn_tensor_type type);

// Writes `value` as element `index` of `data`, rounding to the nearest
// representable value and saturating at the type's range.
void StoreElement(const Quantisation& q, void* data, size_t index, float value);
// Reads element `index` of `data` as its real value.
float LoadElement(const Quantisation& q, const void* data, size_t index);
// The real value that StoreElement followed by LoadElement would give.
float RepresentableValue(const Quantisation& q, float value);

}  // namespace rkemu
