#include "runcore/test_pattern.h"

#include <cstddef>
#include <cstdint>

#include "runcore/test_pattern_values.h"

namespace tarnwick {

void FillTestPatternNv12Reference(void* data, int width, int height, int hor_stride, int ver_stride,
                                  int frame_index) {
  using namespace test_pattern;
  if (!GeometryValid(data, width, height, hor_stride, ver_stride)) return;
  auto* bytes = static_cast<std::uint8_t*>(data);
  const std::size_t stride = static_cast<std::size_t>(hor_stride);
  const std::size_t luma_size = stride * static_cast<std::size_t>(ver_stride);
  const auto frame = static_cast<std::uint32_t>(frame_index);

  for (std::size_t i = 0; i < luma_size; ++i) bytes[i] = kBlackLuma;
  for (std::size_t i = 0; i < luma_size / 2; ++i) {
    bytes[luma_size + i] = kNeutralChroma;
  }

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bytes[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] =
          Luma(frame, static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x));
    }
  }

  for (int r = 0; r < height / 2; ++r) {
    for (int x = 0; x < width; x += 2) {
      const std::size_t c =
          luma_size + static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(x);
      bytes[c] = ChromaU(frame, static_cast<std::uint32_t>(x / 2));
      // An odd width's last V byte belongs in the row's padding; without
      // padding there is no room for it in this row.
      if (x + 1 < hor_stride) {
        bytes[c + 1] = ChromaV(frame, static_cast<std::uint32_t>(r));
      }
    }
  }
}

}  // namespace tarnwick
