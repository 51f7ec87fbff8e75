// Byte values of the synthetic picture, shared by the fast and the plain fill.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {
namespace test_pattern {

constexpr std::uint8_t kBlackLuma = 16;
constexpr std::uint8_t kNeutralChroma = 128;

// Unsigned arithmetic keeps every remainder non-negative and free of overflow;
// 256 and 64 divide 2^32, so wrapping does not change the result.
constexpr std::uint8_t Luma(std::uint32_t frame, std::uint32_t y, std::uint32_t x) {
  return static_cast<std::uint8_t>(5u * frame + 2u * y + 3u * x);
}

constexpr std::uint8_t ChromaU(std::uint32_t frame, std::uint32_t pair) {
  return static_cast<std::uint8_t>(96u + ((3u * frame + pair) % 64u));
}

constexpr std::uint8_t ChromaV(std::uint32_t frame, std::uint32_t chroma_row) {
  return static_cast<std::uint8_t>(160u - ((2u * frame + chroma_row) % 64u));
}

// The picture must lie inside the stride geometry; anything else would write
// into neighbouring rows or past the end of the buffer.
constexpr bool GeometryValid(const void* data, int width, int height, int hor_stride,
                             int ver_stride) {
  return data != nullptr && width > 0 && height > 0 && hor_stride > 0 && ver_stride > 0 &&
         width <= hor_stride && height <= ver_stride;
}

}  // namespace test_pattern
}  // namespace tarnwick
