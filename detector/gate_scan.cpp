#include "detector/internal/gate_scan.h"

namespace osmerel {
namespace internal {
namespace {

void CollectGatedCellsPortable(const std::uint8_t* codes, int count, std::uint8_t flip,
                               std::uint8_t gate, std::vector<int>* cells) {
  for (int i = 0; i < count; ++i) {
    if (static_cast<std::uint8_t>(codes[i] ^ flip) >= gate) cells->push_back(i);
  }
}

}  // namespace

void CollectGatedCells(LetterboxKernel kernel, const std::uint8_t* codes, int count,
                       std::uint8_t flip, std::uint8_t gate, std::vector<int>* cells) {
  if (!LetterboxKernelSupported(kernel)) kernel = LetterboxKernel::kPortable;
#if defined(__x86_64__)
  if (kernel == LetterboxKernel::kAvx2) {
    CollectGatedCellsAvx2(codes, count, flip, gate, cells);
    return;
  }
#endif
#if defined(__aarch64__)
  if (kernel == LetterboxKernel::kNeon) {
    CollectGatedCellsNeon(codes, count, flip, gate, cells);
    return;
  }
#endif
  CollectGatedCellsPortable(codes, count, flip, gate, cells);
}

}  // namespace internal
}  // namespace osmerel
