#include "runcore/test_pattern.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runcore/test_pattern_values.h"

namespace tarnwick {
namespace {

using namespace test_pattern;

// A luma row is an arithmetic sequence with step 3 that repeats every 256
// bytes; a chroma row is a U/V pair sequence that repeats every 64 pairs.
constexpr std::size_t kLumaPeriod = 256;
constexpr std::size_t kChromaPeriod = 128;

// Rows repeat too: luma rises by 2 per row (period 128 rows), V falls by 1
// per chroma row (period 64 rows).
constexpr std::size_t kLumaRowPeriod = 128;
constexpr std::size_t kChromaRowPeriod = 64;

// 3 * 171 == 1 (mod 256): the ramp position whose value is s.
constexpr std::uint32_t kInverseOfLumaStep = 171;

// Ramp[i] = 3i mod 256; a row starting at value s is Ramp[s * 171 mod 256 ...].
constexpr std::array<std::uint8_t, 2 * kLumaPeriod> MakeLumaRamp() {
  std::array<std::uint8_t, 2 * kLumaPeriod> ramp{};
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = Luma(0, 0, static_cast<std::uint32_t>(i));
  }
  return ramp;
}
constexpr std::array<std::uint8_t, 2 * kLumaPeriod> kLumaRamp = MakeLumaRamp();

// Extends a periodic prefix of `filled` bytes (a whole number of periods, or
// the whole row) to `length` bytes by copying what is already written; the
// source stays in the first-level cache, so this runs at copy speed.
void ExtendPeriodic(std::uint8_t* row, std::size_t filled, std::size_t length) {
  while (filled < length) {
    const std::size_t chunk = filled < length - filled ? filled : length - filled;
    std::memcpy(row + filled, row, chunk);
    filled += chunk;
  }
}

// Copies the first `block` rows over rows block..rows-1. Large copies from a
// block that is still cached run at close to the speed of a plain memset.
void RepeatRowBlock(std::uint8_t* plane, std::size_t stride, std::size_t block, std::size_t rows) {
  for (std::size_t row = block; row < rows; row += block) {
    const std::size_t count = block < rows - row ? block : rows - row;
    std::memcpy(plane + row * stride, plane, count * stride);
  }
}

void FillLumaRow(std::uint8_t* row, std::size_t width, std::size_t stride,
                 std::uint32_t first_value) {
  const std::size_t start = (first_value * kInverseOfLumaStep) % kLumaPeriod;
  const std::size_t prefix = width < kLumaPeriod ? width : kLumaPeriod;
  std::memcpy(row, kLumaRamp.data() + start, prefix);
  ExtendPeriodic(row, prefix, width);
  std::memset(row + width, kBlackLuma, stride - width);
}

// `bytes` is the pattern's length in this row: two per pair, except that an
// odd width's last V byte is dropped when the row has no padding to hold it.
void FillChromaRow(std::uint8_t* row, std::size_t bytes, std::size_t stride, std::uint32_t frame,
                   std::uint32_t chroma_row) {
  const std::uint8_t v = ChromaV(frame, chroma_row);
  const std::size_t prefix = bytes < kChromaPeriod ? bytes : kChromaPeriod;
  for (std::size_t i = 0; i < prefix; i += 2) {
    row[i] = ChromaU(frame, static_cast<std::uint32_t>(i / 2));
    if (i + 1 < prefix) row[i + 1] = v;
  }
  ExtendPeriodic(row, prefix, bytes);
  std::memset(row + bytes, kNeutralChroma, stride - bytes);
}

}  // namespace

void FillTestPatternNv12(void* data, int width, int height, int hor_stride, int ver_stride,
                         int frame_index) {
  if (!GeometryValid(data, width, height, hor_stride, ver_stride)) return;
  auto* bytes = static_cast<std::uint8_t*>(data);
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const auto stride = static_cast<std::size_t>(hor_stride);
  const std::size_t luma_size = stride * static_cast<std::size_t>(ver_stride);
  const auto frame = static_cast<std::uint32_t>(frame_index);

  // Every byte is written once: the first period of picture rows (with their
  // padding) one by one, the rest of the picture as copies of that block,
  // then the padding rows below the picture.
  const std::size_t luma_block = h < kLumaRowPeriod ? h : kLumaRowPeriod;
  for (std::size_t y = 0; y < luma_block; ++y) {
    FillLumaRow(bytes + y * stride, w, stride, Luma(frame, static_cast<std::uint32_t>(y), 0));
  }
  RepeatRowBlock(bytes, stride, luma_block, h);
  std::memset(bytes + h * stride, kBlackLuma, luma_size - h * stride);

  std::uint8_t* chroma = bytes + luma_size;
  const std::size_t pair_bytes = 2 * ((w + 1) / 2);
  const std::size_t chroma_row_bytes = pair_bytes < stride ? pair_bytes : stride;
  const std::size_t chroma_rows = h / 2;
  const std::size_t chroma_block = chroma_rows < kChromaRowPeriod ? chroma_rows : kChromaRowPeriod;
  for (std::size_t r = 0; r < chroma_block; ++r) {
    FillChromaRow(chroma + r * stride, chroma_row_bytes, stride, frame,
                  static_cast<std::uint32_t>(r));
  }
  RepeatRowBlock(chroma, stride, chroma_block, chroma_rows);
  std::memset(chroma + chroma_rows * stride, kNeutralChroma, luma_size / 2 - chroma_rows * stride);
}

}  // namespace tarnwick
