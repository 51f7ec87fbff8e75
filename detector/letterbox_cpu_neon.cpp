// The NEON letterbox kernel: the AVX2 kernel's method on Arm. Samples are
// gathered by table lookups from the same 16-byte windows of the source rows
// (an index past the table gives zero, as the plan's 0x80 bytes expect),
// BT.601 runs in 16-bit lanes, and the interleaving store writes R,G,B.
#if defined(__aarch64__)

#include <arm_neon.h>

#include <cstring>

#include "detector/internal/letterbox.h"

namespace osmerel {
namespace internal {
namespace {

// Sixteen pixels' samples: luma zero-extended and chroma pairs in memory
// order, each in a 16-bit lane; lanes 0-7 in `low`, 8-15 in `high`.
struct Samples16 {
  uint16x8_t low, high;
};

struct Rgb16 {
  uint8x16x3_t rgb;
};

// ConvertToPacked's regrouped formulas, eight pixels: no intermediate leaves
// 16 bits, and the saturating narrow clamps to bytes as it does.
inline void Convert8(uint16x8_t luma, uint16x8_t chroma, bool u_in_high_byte, uint8x8_t* r,
                     uint8x8_t* g, uint8x8_t* b) {
  const int16x8_t low = vreinterpretq_s16_u16(vandq_u16(chroma, vdupq_n_u16(0xFF)));
  const int16x8_t high = vreinterpretq_s16_u16(vshrq_n_u16(chroma, 8));
  const int16x8_t u = u_in_high_byte ? high : low;
  const int16x8_t v = u_in_high_byte ? low : high;
  const int16x8_t l = vsubq_s16(vreinterpretq_s16_u16(luma), vdupq_n_s16(16));
  const int16x8_t cb = vsubq_s16(u, vdupq_n_s16(128));
  const int16x8_t cr = vsubq_s16(v, vdupq_n_s16(128));
  const int16x8_t base = vmlaq_n_s16(vdupq_n_s16(128), l, 42);
  const int16x8_t r_fraction = vmlaq_n_s16(base, cr, 153);
  const int16x8_t g_fraction = vmlaq_n_s16(vmlsq_n_s16(base, cb, 100), cr, 48);
  const int16x8_t b_fraction = vaddq_s16(base, vshlq_n_s16(cb, 2));
  *r = vqmovun_s16(vaddq_s16(vaddq_s16(l, cr), vshrq_n_s16(r_fraction, 8)));
  *g = vqmovun_s16(vaddq_s16(vsubq_s16(l, cr), vshrq_n_s16(g_fraction, 8)));
  *b = vqmovun_s16(vaddq_s16(vaddq_s16(l, vshlq_n_s16(cb, 1)), vshrq_n_s16(b_fraction, 8)));
}

inline Rgb16 Convert(const Samples16& luma, const Samples16& chroma, bool u_in_high_byte) {
  uint8x8_t r[2], g[2], b[2];
  Convert8(luma.low, chroma.low, u_in_high_byte, &r[0], &g[0], &b[0]);
  Convert8(luma.high, chroma.high, u_in_high_byte, &r[1], &g[1], &b[1]);
  Rgb16 out;
  out.rgb.val[0] = vcombine_u8(r[0], r[1]);
  out.rgb.val[1] = vcombine_u8(g[0], g[1]);
  out.rgb.val[2] = vcombine_u8(b[0], b[1]);
  return out;
}

// 16 pixels as 48 bytes R,G,B; fewer through a small buffer, so that nothing
// past the row is written.
inline void Store(const Rgb16& pixels, int count, std::uint8_t* out) {
  if (count >= 16) {
    vst3q_u8(out, pixels.rgb);
    return;
  }
  std::uint8_t rgb[48];
  vst3q_u8(rgb, pixels.rgb);
  std::memcpy(out, rgb, static_cast<std::size_t>(count) * 3);
}

inline Samples16 Gather(const std::uint8_t* row, const ShuffleWindow* windows, int count) {
  uint8x16_t low = vdupq_n_u8(0);
  uint8x16_t high = vdupq_n_u8(0);
  for (int i = 0; i < count; ++i) {
    const uint8x16_t window = vld1q_u8(row + windows[i].offset);
    low = vorrq_u8(low, vqtbl1q_u8(window, vld1q_u8(windows[i].mask)));
    high = vorrq_u8(high, vqtbl1q_u8(window, vld1q_u8(windows[i].mask + 16)));
  }
  return {vreinterpretq_u16_u8(low), vreinterpretq_u16_u8(high)};
}

Samples16 LoadSamples(const std::uint8_t* luma) {
  const uint8x16_t bytes = vld1q_u8(luma);
  return {vmovl_u8(vget_low_u8(bytes)), vmovl_u8(vget_high_u8(bytes))};
}

Samples16 LoadSamples(const std::uint16_t* chroma) {
  return {vld1q_u16(chroma), vld1q_u16(chroma + 8)};
}

void LetterboxRowNeon(const std::uint8_t* luma_row, const std::uint8_t* chroma_row,
                      const ShufflePlan& plan, int count, bool u_in_high_byte, std::uint8_t* out) {
  // Locals, since the byte stores below could alias the plan's fields.
  const int block_count = plan.block_count;
  const int luma_windows = plan.luma_windows;
  const int chroma_windows = plan.chroma_windows;
  const ShuffleWindow* luma = plan.luma.data();
  const ShuffleWindow* chroma = plan.chroma.data();
  for (int block = 0; block < block_count; ++block) {
    const Rgb16 pixels = Convert(
        Gather(luma_row, luma + block * luma_windows, luma_windows),
        Gather(chroma_row, chroma + block * chroma_windows, chroma_windows), u_in_high_byte);
    const int x = block * ShufflePlan::kBlock;
    Store(pixels, count - x, out + 3 * x);
  }
}

void ConvertBlockNeon(const std::uint8_t* luma, const std::uint16_t* chroma, bool u_in_high_byte,
                      std::uint8_t* rgb) {
  Store(Convert(LoadSamples(luma), LoadSamples(chroma), u_in_high_byte), 16, rgb);
}

}  // namespace

const LetterboxKernels kLetterboxNeon = {16, ConvertBlockNeon, LetterboxRowNeon};

}  // namespace internal
}  // namespace osmerel

#endif  // defined(__aarch64__)
