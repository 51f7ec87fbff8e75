// The AVX2 letterbox kernel: samples gathered by byte shuffles from 16-byte
// windows of the source rows, BT.601 in 16-bit lanes, R,G,B interleaved by
// shuffles.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "detector/internal/cpu_features.h"
#include "detector/internal/letterbox.h"

namespace osmerel {
namespace internal {
namespace {

struct Rgb16 {
  __m256i r, g, b;
};

// The multipliers, hidden from the compiler: it would otherwise turn each
// multiplication into a chain of shifts and adds, several times the work.
struct Factors {
  __m256i f42, f153, f100, f48;
};

RKBENCH_AVX2 inline Factors MakeFactors() {
  Factors f{_mm256_set1_epi16(42), _mm256_set1_epi16(153), _mm256_set1_epi16(100),
            _mm256_set1_epi16(48)};
  asm("" : "+x"(f.f42), "+x"(f.f153), "+x"(f.f100), "+x"(f.f48));
  return f;
}

// ConvertToPacked's regrouped formulas, sixteen pixels at a time: no
// intermediate leaves 16 bits, and packing to bytes clamps as it does.
RKBENCH_AVX2 inline Rgb16 Convert(__m256i luma, __m256i chroma, bool u_in_high_byte,
                                  const Factors& f) {
  const __m256i low = _mm256_and_si256(chroma, _mm256_set1_epi16(0xFF));
  const __m256i high = _mm256_srli_epi16(chroma, 8);
  const __m256i u = u_in_high_byte ? high : low;
  const __m256i v = u_in_high_byte ? low : high;
  const __m256i l = _mm256_sub_epi16(luma, _mm256_set1_epi16(16));
  const __m256i cb = _mm256_sub_epi16(u, _mm256_set1_epi16(128));
  const __m256i cr = _mm256_sub_epi16(v, _mm256_set1_epi16(128));
  const __m256i base = _mm256_add_epi16(_mm256_mullo_epi16(l, f.f42), _mm256_set1_epi16(128));
  const __m256i r_fraction = _mm256_add_epi16(base, _mm256_mullo_epi16(cr, f.f153));
  const __m256i g_fraction = _mm256_add_epi16(
      _mm256_sub_epi16(base, _mm256_mullo_epi16(cb, f.f100)), _mm256_mullo_epi16(cr, f.f48));
  const __m256i b_fraction = _mm256_add_epi16(base, _mm256_slli_epi16(cb, 2));
  Rgb16 rgb;
  rgb.r = _mm256_add_epi16(_mm256_add_epi16(l, cr), _mm256_srai_epi16(r_fraction, 8));
  rgb.g = _mm256_add_epi16(_mm256_sub_epi16(l, cr), _mm256_srai_epi16(g_fraction, 8));
  rgb.b = _mm256_add_epi16(_mm256_add_epi16(l, _mm256_slli_epi16(cb, 1)),
                           _mm256_srai_epi16(b_fraction, 8));
  return rgb;
}

// Shuffle masks that spread sixteen R, G and B bytes of a lane over its 48
// output bytes: kSpread[chunk][channel] builds output bytes 16*chunk.. from
// that channel, both lanes alike.
struct SpreadMasks {
  alignas(32) std::uint8_t mask[3][3][32];
};

constexpr SpreadMasks MakeSpreadMasks() {
  SpreadMasks masks{};
  for (int chunk = 0; chunk < 3; ++chunk) {
    for (int channel = 0; channel < 3; ++channel) {
      for (int i = 0; i < 32; ++i) {
        const int n = 16 * chunk + i % 16;
        masks.mask[chunk][channel][i] = static_cast<std::uint8_t>(n % 3 == channel ? n / 3 : 0x80);
      }
    }
  }
  return masks;
}

constexpr SpreadMasks kSpread = MakeSpreadMasks();

RKBENCH_AVX2 inline __m256i SpreadChannel(__m256i bytes, int chunk, int channel) {
  return _mm256_shuffle_epi8(
      bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpread.mask[chunk][channel])));
}

RKBENCH_AVX2 inline __m256i Spread(__m256i r, __m256i g, __m256i b, int chunk) {
  return _mm256_or_si256(_mm256_or_si256(SpreadChannel(r, chunk, 0), SpreadChannel(g, chunk, 1)),
                         SpreadChannel(b, chunk, 2));
}

// Packing works per lane; the permute restores pixel order 0-15 | 16-31.
RKBENCH_AVX2 inline __m256i PackInOrder(__m256i first, __m256i second) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
}

// 32 pixels, `first` then `second`, as 96 bytes R,G,B.
RKBENCH_AVX2 inline void Store32(const Rgb16& first, const Rgb16& second, std::uint8_t* out) {
  const __m256i r = PackInOrder(first.r, second.r);
  const __m256i g = PackInOrder(first.g, second.g);
  const __m256i b = PackInOrder(first.b, second.b);
  const __m256i out0 = Spread(r, g, b, 0);
  const __m256i out1 = Spread(r, g, b, 1);
  const __m256i out2 = Spread(r, g, b, 2);
  __m256i* to = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(to, _mm256_permute2x128_si256(out0, out1, 0x20));
  _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(out2, out0, 0x30));
  _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(out1, out2, 0x31));
}

RKBENCH_AVX2 inline void StoreTail(const Rgb16& first, const Rgb16& second, int count,
                                   std::uint8_t* out) {
  std::uint8_t rgb[96];
  Store32(first, second, rgb);
  std::memcpy(out, rgb, static_cast<std::size_t>(count) * 3);
}

RKBENCH_AVX2 inline __m256i Gather(const std::uint8_t* row, const ShuffleWindow* windows,
                                   int count) {
  __m256i samples = _mm256_setzero_si256();
  for (int i = 0; i < count; ++i) {
    const __m256i window = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + windows[i].offset)));
    const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(windows[i].mask));
    samples = _mm256_or_si256(samples, _mm256_shuffle_epi8(window, mask));
  }
  return samples;
}

RKBENCH_AVX2 void LetterboxRowAvx2(const std::uint8_t* luma_row, const std::uint8_t* chroma_row,
                                   const ShufflePlan& plan, int count, bool u_in_high_byte,
                                   std::uint8_t* out) {
  // Locals, since the byte stores below could alias the plan's fields.
  const int block_count = plan.block_count;
  const int luma_windows = plan.luma_windows;
  const int chroma_windows = plan.chroma_windows;
  const ShuffleWindow* luma = plan.luma.data();
  const ShuffleWindow* chroma = plan.chroma.data();
  const Factors factors = MakeFactors();
  for (int block = 0; block < block_count; block += 2) {
    const int second_block = block + 1 < block_count ? block + 1 : block;
    const Rgb16 first = Convert(Gather(luma_row, luma + block * luma_windows, luma_windows),
                                Gather(chroma_row, chroma + block * chroma_windows, chroma_windows),
                                u_in_high_byte, factors);
    const Rgb16 second =
        Convert(Gather(luma_row, luma + second_block * luma_windows, luma_windows),
                Gather(chroma_row, chroma + second_block * chroma_windows, chroma_windows),
                u_in_high_byte, factors);
    const int x = block * ShufflePlan::kBlock;
    if (count - x >= 32) {
      Store32(first, second, out + 3 * x);
    } else {
      StoreTail(first, second, count - x, out + 3 * x);
    }
  }
}

RKBENCH_AVX2 void ConvertBlockAvx2(const std::uint8_t* luma, const std::uint16_t* chroma,
                                   bool u_in_high_byte, std::uint8_t* rgb) {
  const Factors factors = MakeFactors();
  Rgb16 halves[2];
  for (int half = 0; half < 2; ++half) {
    const __m256i l =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 16 * half)));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chroma + 16 * half));
    halves[half] = Convert(l, c, u_in_high_byte, factors);
  }
  Store32(halves[0], halves[1], rgb);
}

}  // namespace

const LetterboxKernels kLetterboxAvx2 = {32, ConvertBlockAvx2, LetterboxRowAvx2};

}  // namespace internal
}  // namespace osmerel

#endif  // defined(__x86_64__)
