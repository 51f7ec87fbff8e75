// The gate 16 codes at a time; a block with no passing cell costs one
// comparison and one horizontal maximum.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "detector/internal/gate_scan.h"

namespace osmerel {
namespace internal {
namespace {

void CollectNeon(const std::uint8_t* codes, int count, std::uint8_t flip, std::uint8_t gate,
                 std::vector<int>* cells) {
  const uint8x16_t flips = vdupq_n_u8(flip);
  const uint8x16_t gates = vdupq_n_u8(gate);
  for (int i = 0; i < count; i += 16) {
    const uint8x16_t ranks = veorq_u8(vld1q_u8(codes + i), flips);
    if (vmaxvq_u8(vcgeq_u8(ranks, gates)) == 0) continue;
    for (int k = i; k < i + 16; ++k) {
      if (static_cast<std::uint8_t>(codes[k] ^ flip) >= gate) cells->push_back(k);
    }
  }
}

}  // namespace

const GateScanKernels kGateScanNeon = {16, CollectNeon};

}  // namespace internal
}  // namespace osmerel

#endif  // defined(__aarch64__)
