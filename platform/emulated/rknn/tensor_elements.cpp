/*
 * Converts between real float values and the raw elements of a tensor buffer. StoreElement and
 * LoadElement switch on the tensor's type: FLOAT32 is copied, FLOAT16 goes through the half
 * conversions, and 8-bit types go through the zero point and scale. ElementSize decides which
 * types count as supported, and the functions keep no state between calls.
 */
#include "platform/emulated/rknn/tensor_elements.h"

#include <cmath>
#include <cstring>

namespace rkemu {
namespace {

// Divides by the scale, rounds, then adds the zero point. With scale 0.5 and zp -10, 3.3 gives
// 6.6, rounds to 7 and becomes code -3. The range is tested while the code is still a float,
// because casting an out-of-range float to an integer is undefined. NaN ends up as the lowest
// code.
int32_t QuantiseCode(const Quantisation& q, float value) {
  const float scaled = std::nearbyint(value / q.scale);
  const float code = scaled + static_cast<float>(q.zp);
  const float low = static_cast<float>(MinCode(q.type));
  const float high = static_cast<float>(MaxCode(q.type));
  if (!(code > low)) return MinCode(q.type);  // also catches NaN
  if (code > high) return MaxCode(q.type);
  return static_cast<int32_t>(code);
}

}  // namespace

bool IsSupportedElementType(rknn_tensor_type type) { return ElementSize(type) != 0; }

size_t ElementSize(rknn_tensor_type type) {
  switch (type) {
    case RKNN_TENSOR_FLOAT32:
      return 4;
    case RKNN_TENSOR_FLOAT16:
      return 2;
    case RKNN_TENSOR_INT8:
    case RKNN_TENSOR_UINT8:
      return 1;
    default:
      return 0;
  }
}

uint16_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  uint32_t mantissa = bits & 0x7FFFFFu;
  // Infinity keeps a zero mantissa; a NaN keeps its sign but not its payload, only the quiet bit.
  if (exponent == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
  const int half_exponent = static_cast<int>(exponent) - 127 + 15;
  if (half_exponent >= 0x1F) return static_cast<uint16_t>(sign | 0x7C00u);
  if (half_exponent <= 0) {
    // Below 2^-25 even rounding up cannot reach the smallest subnormal, 2^-24, so only the sign
    // survives.
    if (half_exponent < -10) return sign;
    mantissa |= 0x800000u;
    // Subnormal halves have no implicit leading one, so it was made explicit above and is shifted
    // into place. For 2^-24 half_exponent is -9, the shift is 23 and the result is 1.
    const int shift = 14 - half_exponent;
    uint32_t half_mantissa = mantissa >> shift;
    const uint32_t remainder = mantissa & ((1u << shift) - 1u);
    const uint32_t halfway = 1u << (shift - 1);
    if (remainder > halfway || (remainder == halfway && (half_mantissa & 1u))) ++half_mantissa;
    return static_cast<uint16_t>(sign | half_mantissa);
  }
  uint32_t half = (static_cast<uint32_t>(half_exponent) << 10) | (mantissa >> 13);
  const uint32_t remainder = mantissa & 0x1FFFu;
  // For example, 65520 is a tie above the odd pattern 0x7BFF (65504), so it becomes 0x7C00,
  // infinity.
  if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half;  // may carry into inf
  return static_cast<uint16_t>(sign | half);
}

float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  uint32_t exponent = (half >> 10) & 0x1Fu;
  uint32_t mantissa = half & 0x3FFu;
  uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // A subnormal half is a normal float, so its leading one is shifted up to bit 10. Mantissa 1
    // takes ten shifts, and the exponent drops from 113 to 103, which is 2^-24.
    exponent = 127 - 15 + 1;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

int32_t MinCode(rknn_tensor_type type) {
  if (type == RKNN_TENSOR_INT8) return -128;
  return 0;
}

int32_t MaxCode(rknn_tensor_type type) {
  if (type == RKNN_TENSOR_INT8) return 127;
  if (type == RKNN_TENSOR_UINT8) return 255;
  return 0;
}

// The index counts elements, not bytes. An unsupported type leaves the buffer untouched.
void StoreElement(const Quantisation& q, void* data, size_t index, float value) {
  switch (q.type) {
    case RKNN_TENSOR_FLOAT32:
      static_cast<float*>(data)[index] = value;
      break;
    case RKNN_TENSOR_FLOAT16:
      static_cast<uint16_t*>(data)[index] = FloatToHalf(value);
      break;
    case RKNN_TENSOR_INT8:
      static_cast<int8_t*>(data)[index] = static_cast<int8_t>(QuantiseCode(q, value));
      break;
    case RKNN_TENSOR_UINT8:
      static_cast<uint8_t*>(data)[index] = static_cast<uint8_t>(QuantiseCode(q, value));
      break;
    default:
      break;
  }
}

float LoadElement(const Quantisation& q, const void* data, size_t index) {
  switch (q.type) {
    case RKNN_TENSOR_FLOAT32:
      return static_cast<const float*>(data)[index];
    case RKNN_TENSOR_FLOAT16:
      return HalfToFloat(static_cast<const uint16_t*>(data)[index]);
    case RKNN_TENSOR_INT8:
      return static_cast<float>(static_cast<const int8_t*>(data)[index] - q.zp) * q.scale;
    case RKNN_TENSOR_UINT8:
      return static_cast<float>(static_cast<const uint8_t*>(data)[index] - q.zp) * q.scale;
    default:
      return 0.0f;
  }
}

// Continuing the example of QuantiseCode, 3.3 comes back as (-3 + 10) * 0.5 = 3.5.
float RepresentableValue(const Quantisation& q, float value) {
  unsigned char element[4];
  StoreElement(q, element, 0, value);
  return LoadElement(q, element, 0);
}

}  // namespace rkemu
