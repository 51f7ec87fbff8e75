// CPU letterboxing of semi-planar YUV pictures into the model's RGB input.
//
// Two kernels produce the same bytes: LetterboxReference samples every output
// pixel on its own, the way the mapping is defined; LetterboxFast precomputes
// the row and column maps and converts through tables. The engine uses the
// fast one; tests and benchmarks hold it against the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace osmerel {
namespace internal {

// Where the scaled picture sits inside the model input (model pixels), and
// the factor from picture pixels to model pixels.
struct LetterboxInfo {
  float scale = 1.0f;
  int pad_x = 0;
  int pad_y = 0;
  int resized_width = 0;
  int resized_height = 0;
};

// Layout code with the media platform's flag bits removed.
constexpr int kFrameLayoutMask = 0xFFFFF;

enum class ChromaLayout { kNv12, kNv16, kNv21, kNv61 };

// False for every layout the CPU path cannot read.
bool ChromaLayoutFromFormat(int format, ChromaLayout* layout);

// A semi-planar picture in memory the caller owns: `hor_stride` bytes per
// row for luma and chroma alike, chroma plane `hor_stride * ver_stride`
// bytes after `data`.
struct SemiPlanarImage {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int hor_stride = 0;
  int ver_stride = 0;
  ChromaLayout layout = ChromaLayout::kNv12;
};

// Aspect-preserving, centred fit of src into dst; both sizes positive.
LetterboxInfo ComputeLetterbox(int src_width, int src_height, int dst_width, int dst_height);

// BT.601 limited range, 8 fraction bits.
void YuvToRgb(int y, int u, int v, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b);

// YuvToRgb over arrays of gathered samples: `chroma` holds each pixel's
// pair as it lies in memory, read as one 16-bit word, with U in its high
// byte when `u_in_high_byte`. Pixel x comes out as R | G << 8 | B << 16.
void ConvertToPacked(const std::uint8_t* luma, const std::uint16_t* chroma, int count,
                     bool u_in_high_byte, std::uint32_t* packed);

// RGB of picture pixel (x, y); coordinates inside the picture.
void SamplePixel(const SemiPlanarImage& image, int x, int y, std::uint8_t* r, std::uint8_t* g,
                 std::uint8_t* b);

// Writes the picture area of `info` into `dst` (dst_width pixels per row,
// three bytes each); the border is left as it is.
void LetterboxReference(const SemiPlanarImage& image, const LetterboxInfo& info, int dst_width,
                        std::uint8_t* dst);

// Source row and column of every output row and column. Kept by the caller
// across frames: it is rebuilt only when the picture size or the fit change,
// so that the per-frame path allocates nothing.
class LetterboxMaps {
 public:
  void Prepare(int src_width, int src_height, const LetterboxInfo& info);

  std::vector<int> columns;
  std::vector<int> rows;

 private:
  int src_width_ = -1;
  int src_height_ = -1;
  float scale_ = 0.0f;
};

void LetterboxFast(const SemiPlanarImage& image, const LetterboxInfo& info, int dst_width,
                   std::uint8_t* dst, LetterboxMaps* maps);

}  // namespace internal
}  // namespace osmerel
