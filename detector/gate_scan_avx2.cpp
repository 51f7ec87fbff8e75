// The gate 32 codes at a time; nearly every block has no passing cell and
// costs one comparison and one test.
#if defined(__x86_64__)

#include <immintrin.h>

#include "detector/internal/cpu_features.h"
#include "detector/internal/gate_scan.h"

namespace osmerel {
namespace internal {
namespace {

RKBENCH_AVX2 void CollectAvx2(const std::uint8_t* codes, int count, std::uint8_t flip,
                              std::uint8_t gate, std::vector<int>* cells) {
  const __m256i flips = _mm256_set1_epi8(static_cast<char>(flip));
  const __m256i gates = _mm256_set1_epi8(static_cast<char>(gate));
  for (int i = 0; i < count; i += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + i));
    const __m256i ranks = _mm256_xor_si256(block, flips);
    // rank >= gate exactly when max(rank, gate) is the rank: AVX2 has no
    // unsigned byte comparison.
    const __m256i passes = _mm256_cmpeq_epi8(_mm256_max_epu8(ranks, gates), ranks);
    std::uint32_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(passes));
    while (mask != 0) {
      cells->push_back(i + __builtin_ctz(mask));
      mask &= mask - 1;
    }
  }
}

}  // namespace

const GateScanKernels kGateScanAvx2 = {32, CollectAvx2};

}  // namespace internal
}  // namespace osmerel

#endif  // defined(__x86_64__)
