#include "detector/internal/gate_scan.h"

namespace osmerel {
namespace internal {
namespace {

void CollectRange(const std::uint8_t* codes, int begin, int end, std::uint8_t flip,
                  std::uint8_t gate, std::vector<int>* cells) {
  for (int i = begin; i < end; ++i) {
    if (static_cast<std::uint8_t>(codes[i] ^ flip) >= gate) cells->push_back(i);
  }
}

void CollectPortable(const std::uint8_t* codes, int count, std::uint8_t flip, std::uint8_t gate,
                     std::vector<int>* cells) {
  CollectRange(codes, 0, count, flip, gate, cells);
}

}  // namespace

const GateScanKernels kGateScanPortable = {1, CollectPortable};

void CollectGatedCells(InstructionSet isa, const std::uint8_t* codes, int count, std::uint8_t flip,
                       std::uint8_t gate, std::vector<int>* cells) {
  static constexpr KernelVariants<GateScanKernels> kVariants = {
      &kGateScanPortable, RKBENCH_AVX2_VARIANT(&kGateScanAvx2),
      RKBENCH_NEON_VARIANT(&kGateScanNeon)};
  const GateScanKernels& kernels = PickVariant(kVariants, isa);
  const int whole = count - count % kernels.step;
  kernels.collect(codes, whole, flip, gate, cells);
  CollectRange(codes, whole, count, flip, gate, cells);
}

}  // namespace internal
}  // namespace osmerel
