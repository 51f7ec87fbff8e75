// CPU letterboxing of semi-planar YUV pictures into the model's RGB input.
//
// LetterboxReference samples every output pixel on its own, the way the
// mapping is defined; LetterboxFast precomputes the row and column maps and
// converts a row at a time, with the kernels of the fastest instruction set
// the CPU runs. Every kernel gives the reference's bytes; tests and
// benchmarks hold them against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "detector/internal/cpu_features.h"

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

// What the model input holds outside the scaled picture.
constexpr std::uint8_t kLetterboxGrey = 114;

enum class ChromaLayout { kNv12, kNv16, kNv21, kNv61 };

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

// A 16-byte source window and the byte shuffle that takes from it the
// samples of the block's output pixels it holds: output j of a block lands
// in 16-bit lane j (lanes 0-7 in the low 16 bytes, 8-15 in the high ones),
// as its luma byte zero-extended or its chroma pair in memory order. Mask
// bytes with the high bit set give zero, as x86 and Arm table shuffles both do.
struct ShuffleWindow {
  alignas(32) std::uint8_t mask[32];
  std::int32_t offset = 0;
};

// Gathering of one source row's samples by shuffles, 16 output pixels to a
// block. Every block has the same number of windows (padded with windows that
// give nothing) so that the loops over them run a fixed count. Windows never
// reach past the bytes the reference reads, so rows narrower than a window
// cannot use the plan.
struct ShufflePlan {
  static constexpr int kBlock = 16;
  bool usable = false;
  int block_count = 0;
  int luma_windows = 0;
  int chroma_windows = 0;
  std::vector<ShuffleWindow> luma;
  std::vector<ShuffleWindow> chroma;
};

void BuildShufflePlan(const std::vector<int>& columns, ShufflePlan* plan);

// Source row and column of every output row and column. Kept by the caller
// across frames: it is rebuilt only when the picture size or the fit change,
// so that the per-frame path allocates nothing.
class LetterboxMaps {
 public:
  void Prepare(int src_width, int src_height, const LetterboxInfo& info);

  std::vector<int> columns;
  std::vector<int> rows;
  ShufflePlan shuffle;

 private:
  int src_width_ = -1;
  int src_height_ = -1;
  float scale_ = 0.0f;
};

constexpr int kMaxConvertStep = 32;

// One instruction set's letterbox kernels, with no tail logic of their own:
// ConvertToRgb runs `convert_block` on whole steps and the rest through a
// small padded buffer.
struct LetterboxKernels {
  // Pixels `convert_block` takes at a time, at most kMaxConvertStep.
  int convert_step;
  // Converts convert_step gathered samples (as for ConvertToPacked) to
  // R,G,B bytes.
  void (*convert_block)(const std::uint8_t* luma, const std::uint16_t* chroma, bool u_in_high_byte,
                        std::uint8_t* rgb);
  // One output row of `count` pixels, gathered through `plan`, which is
  // usable; null where the row is gathered through the column map instead.
  void (*shuffled_row)(const std::uint8_t* luma_row, const std::uint8_t* chroma_row,
                       const ShufflePlan& plan, int count, bool u_in_high_byte, std::uint8_t* out);
};

// Defined beside their code; the vector ones only on their architecture.
extern const LetterboxKernels kLetterboxPortable;
extern const LetterboxKernels kLetterboxAvx2;
extern const LetterboxKernels kLetterboxNeon;

// The kernels of `isa`, or the portable ones where `isa` cannot run.
const LetterboxKernels& LetterboxKernelsFor(InstructionSet isa);

// Converts gathered samples (as for ConvertToPacked) to R,G,B bytes with the
// arithmetic of `isa`'s kernels.
void ConvertToRgb(InstructionSet isa, const std::uint8_t* luma, const std::uint16_t* chroma,
                  int count, bool u_in_high_byte, std::uint8_t* rgb);

// With the fastest kernels.
void LetterboxFast(const SemiPlanarImage& image, const LetterboxInfo& info, int dst_width,
                   std::uint8_t* dst, LetterboxMaps* maps);
// With `isa`'s kernels, or the portable ones where `isa` cannot run or the
// picture is too narrow for them.
void LetterboxFast(const SemiPlanarImage& image, const LetterboxInfo& info, int dst_width,
                   std::uint8_t* dst, LetterboxMaps* maps, InstructionSet isa);

}  // namespace internal
}  // namespace osmerel
