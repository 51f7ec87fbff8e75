#include <algorithm>
#include <cmath>
#include <cstring>

#include "detector/internal/letterbox.h"

namespace osmerel {
namespace internal {
namespace {

std::uint8_t ClampToByte(int value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// Byte offset of the first chroma row of `image`; size_t so that large
// strides cannot overflow.
std::size_t ChromaPlaneOffset(const SemiPlanarImage& image) {
  return static_cast<std::size_t>(image.hor_stride) * static_cast<std::size_t>(image.ver_stride);
}

int ChromaRow(ChromaLayout layout, int y) {
  return (layout == ChromaLayout::kNv12 || layout == ChromaLayout::kNv21) ? y / 2 : y;
}

bool VFirst(ChromaLayout layout) {
  return layout == ChromaLayout::kNv21 || layout == ChromaLayout::kNv61;
}

constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

int SourceIndex(int out_index, float scale, int limit) {
  const int mapped = static_cast<int>(static_cast<float>(out_index) / scale);
  return std::min(limit - 1, mapped);
}

// Gathers the mapped luma bytes and chroma pairs of a run of output pixels
// into contiguous scratch, so that the arithmetic runs on whole vectors.
void Gather(const std::uint8_t* luma_row, const std::uint8_t* chroma_row, const int* columns,
            int count, std::uint8_t* luma, std::uint16_t* chroma) {
  for (int x = 0; x < count; ++x) {
    const int column = columns[x];
    luma[x] = luma_row[column];
    std::memcpy(&chroma[x], chroma_row + (column & ~1), 2);
  }
}

// Writes packed pixels as three bytes each. Two pixels go out as one 8-byte
// store of which the last two bytes are overwritten by the next store, so
// the stores stop three pixels before the end of the row and never touch a
// byte past it.
void StorePacked(const std::uint32_t* packed, int count, std::uint8_t* out) {
  int x = 0;
  if (kLittleEndianHost) {
    for (; x + 3 <= count; x += 2) {
      std::uint64_t pair;
      std::memcpy(&pair, packed + x, 8);
      const std::uint64_t rgb = (pair & 0xFFFFFFu) | ((pair >> 8) & 0xFFFFFF000000u);
      std::memcpy(out + 3 * x, &rgb, 8);
    }
  }
  for (; x < count; ++x) {
    out[3 * x] = static_cast<std::uint8_t>(packed[x]);
    out[3 * x + 1] = static_cast<std::uint8_t>(packed[x] >> 8);
    out[3 * x + 2] = static_cast<std::uint8_t>(packed[x] >> 16);
  }
}

void Prefetch(const std::uint8_t* row, int bytes) {
  for (int offset = 0; offset < bytes; offset += 64) __builtin_prefetch(row + offset);
}

// One output row, in blocks small enough to keep the scratch in L1.
void ConvertRow(const std::uint8_t* luma_row, const std::uint8_t* chroma_row, const int* columns,
                int count, bool u_in_high_byte, std::uint8_t* out) {
  constexpr int kBlock = 128;
  std::uint8_t luma[kBlock];
  std::uint16_t chroma[kBlock];
  std::uint32_t packed[kBlock];
  for (int x = 0; x < count; x += kBlock) {
    const int n = count - x < kBlock ? count - x : kBlock;
    Gather(luma_row, chroma_row, columns + x, n, luma, chroma);
    ConvertToPacked(luma, chroma, n, u_in_high_byte, packed);
    StorePacked(packed, n, out + 3 * x);
  }
}

void ConvertBlockPortable(const std::uint8_t* luma, const std::uint16_t* chroma,
                          bool u_in_high_byte, std::uint8_t* rgb) {
  std::uint32_t packed[kMaxConvertStep];
  ConvertToPacked(luma, chroma, kMaxConvertStep, u_in_high_byte, packed);
  StorePacked(packed, kMaxConvertStep, rgb);
}

}  // namespace

LetterboxInfo ComputeLetterbox(int src_width, int src_height, int dst_width, int dst_height) {
  const float scale_x = static_cast<float>(dst_width) / static_cast<float>(src_width);
  const float scale_y = static_cast<float>(dst_height) / static_cast<float>(src_height);
  LetterboxInfo info;
  info.scale = scale_x > scale_y ? scale_y : scale_x;
  const auto resized = [&](int src) {
    const int value = static_cast<int>(std::fma(static_cast<float>(src), info.scale, 0.5f));
    return value <= 0 ? 1 : value;
  };
  info.resized_width = resized(src_width);
  info.resized_height = resized(src_height);
  info.pad_x = (dst_width - info.resized_width) / 2;
  info.pad_y = (dst_height - info.resized_height) / 2;
  return info;
}

void YuvToRgb(int y, int u, int v, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
  const int l = y - 16;
  const int cb = u - 128;
  const int cr = v - 128;
  *r = ClampToByte((298 * l + 409 * cr + 128) >> 8);
  *g = ClampToByte((298 * l - 100 * cb - 208 * cr + 128) >> 8);
  *b = ClampToByte((298 * l + 516 * cb + 128) >> 8);
}

// YuvToRgb's formulas regrouped so that every intermediate fits 16 bits and
// the loop runs on whole vectors: 298 = 256 + 42, 409 = 256 + 153,
// -208 = -256 + 48 and 516 = 512 + 4; the multiples of 256 pass the shift
// whole, so the results are identical.
void ConvertToPacked(const std::uint8_t* luma, const std::uint16_t* chroma, int count,
                     bool u_in_high_byte, std::uint32_t* packed) {
  const int u_shift = u_in_high_byte ? 8 : 0;
  const int v_shift = 8 - u_shift;
  for (int x = 0; x < count; ++x) {
    const std::int16_t l = static_cast<std::int16_t>(luma[x] - 16);
    const std::int16_t cb = static_cast<std::int16_t>(((chroma[x] >> u_shift) & 0xFF) - 128);
    const std::int16_t cr = static_cast<std::int16_t>(((chroma[x] >> v_shift) & 0xFF) - 128);
    const std::int16_t r = static_cast<std::int16_t>(
        l + cr +
        static_cast<std::int16_t>(static_cast<std::int16_t>(42 * l + 153 * cr + 128) >> 8));
    const std::int16_t g = static_cast<std::int16_t>(
        l - cr +
        static_cast<std::int16_t>(static_cast<std::int16_t>(42 * l - 100 * cb + 48 * cr + 128) >>
                                  8));
    const std::int16_t b = static_cast<std::int16_t>(
        l + 2 * cb +
        static_cast<std::int16_t>(static_cast<std::int16_t>(42 * l + 4 * cb + 128) >> 8));
    const std::uint32_t r8 = static_cast<std::uint16_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
    const std::uint32_t g8 = static_cast<std::uint16_t>(g < 0 ? 0 : (g > 255 ? 255 : g));
    const std::uint32_t b8 = static_cast<std::uint16_t>(b < 0 ? 0 : (b > 255 ? 255 : b));
    packed[x] = r8 | (g8 << 8) | (b8 << 16);
  }
}

void SamplePixel(const SemiPlanarImage& image, int x, int y, std::uint8_t* r, std::uint8_t* g,
                 std::uint8_t* b) {
  const std::size_t stride = static_cast<std::size_t>(image.hor_stride);
  const std::uint8_t luma = image.data[static_cast<std::size_t>(y) * stride + x];
  const std::uint8_t* pair = image.data + ChromaPlaneOffset(image) +
                             static_cast<std::size_t>(ChromaRow(image.layout, y)) * stride +
                             (x & ~1);
  const bool v_first = VFirst(image.layout);
  YuvToRgb(luma, v_first ? pair[1] : pair[0], v_first ? pair[0] : pair[1], r, g, b);
}

void LetterboxReference(const SemiPlanarImage& image, const LetterboxInfo& info, int dst_width,
                        std::uint8_t* dst) {
  for (int y = 0; y < info.resized_height; ++y) {
    for (int x = 0; x < info.resized_width; ++x) {
      const int sy = SourceIndex(y, info.scale, image.height);
      const int sx = SourceIndex(x, info.scale, image.width);
      const std::size_t at =
          (static_cast<std::size_t>(y + info.pad_y) * dst_width + (x + info.pad_x)) * 3;
      SamplePixel(image, sx, sy, dst + at, dst + at + 1, dst + at + 2);
    }
  }
}

// The portable kernels gather through the column map (ConvertRow), so they
// have no shuffled row.
const LetterboxKernels kLetterboxPortable = {kMaxConvertStep, ConvertBlockPortable, nullptr};

const LetterboxKernels& LetterboxKernelsFor(InstructionSet isa) {
  static constexpr KernelVariants<LetterboxKernels> kVariants = {
      &kLetterboxPortable, RKBENCH_AVX2_VARIANT(&kLetterboxAvx2),
      RKBENCH_NEON_VARIANT(&kLetterboxNeon)};
  return PickVariant(kVariants, isa);
}

void ConvertToRgb(InstructionSet isa, const std::uint8_t* luma, const std::uint16_t* chroma,
                  int count, bool u_in_high_byte, std::uint8_t* rgb) {
  const LetterboxKernels& kernels = LetterboxKernelsFor(isa);
  const int step = kernels.convert_step;
  int x = 0;
  for (; x + step <= count; x += step) {
    kernels.convert_block(luma + x, chroma + x, u_in_high_byte, rgb + 3 * x);
  }
  if (x == count) return;
  // What is left after the whole steps goes through zero-padded copies, so
  // that no kernel reads or writes past the arrays.
  const std::size_t rest = static_cast<std::size_t>(count - x);
  std::uint8_t luma_rest[kMaxConvertStep] = {};
  std::uint16_t chroma_rest[kMaxConvertStep] = {};
  std::uint8_t rgb_rest[3 * kMaxConvertStep];
  std::memcpy(luma_rest, luma + x, rest);
  std::memcpy(chroma_rest, chroma + x, rest * 2);
  kernels.convert_block(luma_rest, chroma_rest, u_in_high_byte, rgb_rest);
  std::memcpy(rgb + 3 * x, rgb_rest, rest * 3);
}

void LetterboxFast(const SemiPlanarImage& image, const LetterboxInfo& info, int dst_width,
                   std::uint8_t* dst, LetterboxMaps* maps) {
  LetterboxFast(image, info, dst_width, dst, maps, FastestInstructionSet());
}

void LetterboxFast(const SemiPlanarImage& image, const LetterboxInfo& info, int dst_width,
                   std::uint8_t* dst, LetterboxMaps* maps, InstructionSet isa) {
  maps->Prepare(image.width, image.height, info);
  const std::size_t stride = static_cast<std::size_t>(image.hor_stride);
  const std::uint8_t* chroma_plane = image.data + ChromaPlaneOffset(image);
  // Pairs are read as one 16-bit word; which byte is U depends on the host.
  const bool u_in_high_byte = VFirst(image.layout) == kLittleEndianHost;
  const LetterboxKernels& kernels = LetterboxKernelsFor(isa);
  const bool shuffled = kernels.shuffled_row != nullptr && maps->shuffle.usable;
  const std::size_t row_bytes = static_cast<std::size_t>(info.resized_width) * 3;
  const std::uint8_t* previous_out = nullptr;
  int previous_row = -1;
  for (int y = 0; y < info.resized_height; ++y) {
    const int sy = maps->rows[y];
    std::uint8_t* out =
        dst + (static_cast<std::size_t>(y + info.pad_y) * dst_width + info.pad_x) * 3;
    if (y + 1 < info.resized_height && maps->rows[y + 1] != sy) {
      // Rows are skipped when shrinking, which the hardware prefetcher does
      // not foresee: ask for the next source rows while this one converts.
      const int next = maps->rows[y + 1];
      Prefetch(image.data + static_cast<std::size_t>(next) * stride, image.width);
      Prefetch(chroma_plane + static_cast<std::size_t>(ChromaRow(image.layout, next)) * stride,
               image.width);
    }
    const std::uint8_t* luma_row = image.data + static_cast<std::size_t>(sy) * stride;
    const std::uint8_t* chroma_row =
        chroma_plane + static_cast<std::size_t>(ChromaRow(image.layout, sy)) * stride;
    if (sy == previous_row) {
      // Enlarged pictures repeat source rows: the bytes are those of the row above.
      std::memcpy(out, previous_out, row_bytes);
    } else if (shuffled) {
      kernels.shuffled_row(luma_row, chroma_row, maps->shuffle, info.resized_width, u_in_high_byte,
                           out);
    } else {
      ConvertRow(luma_row, chroma_row, maps->columns.data(), info.resized_width, u_in_high_byte,
                 out);
    }
    previous_out = out;
    previous_row = sy;
  }
}

void LetterboxMaps::Prepare(int src_width, int src_height, const LetterboxInfo& info) {
  if (src_width == src_width_ && src_height == src_height_ && info.scale == scale_ &&
      static_cast<int>(columns.size()) == info.resized_width &&
      static_cast<int>(rows.size()) == info.resized_height) {
    return;
  }
  columns.resize(info.resized_width);
  rows.resize(info.resized_height);
  for (int x = 0; x < info.resized_width; ++x) columns[x] = SourceIndex(x, info.scale, src_width);
  for (int y = 0; y < info.resized_height; ++y) rows[y] = SourceIndex(y, info.scale, src_height);
  BuildShufflePlan(columns, &shuffle);
  src_width_ = src_width;
  src_height_ = src_height;
  scale_ = info.scale;
}

}  // namespace internal
}  // namespace osmerel
