// Which vector instruction set the detector's CPU kernels use.
//
// Every kernel family (letterbox row conversion, gate scan) keeps a portable
// reference beside one fast variant per instruction set, each in a file of
// its own, and lists them in a KernelVariants table. The instruction set is
// chosen here once, from the CPU's flags, for all of them; a caller that
// names an instruction set instead (tests, benchmarks) gets the portable
// variant wherever the one named cannot run.
#pragma once

namespace osmerel {
namespace internal {

enum class InstructionSet { kPortable, kAvx2, kNeon };

constexpr InstructionSet kAllInstructionSets[] = {InstructionSet::kPortable, InstructionSet::kAvx2,
                                                  InstructionSet::kNeon};

// True when kernels for `isa` are built in and this CPU runs them.
bool InstructionSetSupported(InstructionSet isa);

// The best supported instruction set, decided on the first call.
InstructionSet FastestInstructionSet();

// "portable", "AVX2", "NEON".
const char* InstructionSetName(InstructionSet isa);

// One kernel family's variants; null where the family has no variant for an
// instruction set, or it is not built for this architecture.
template <typename Kernels>
struct KernelVariants {
  const Kernels* portable = nullptr;
  const Kernels* avx2 = nullptr;
  const Kernels* neon = nullptr;
};

// The variant for `isa`, or the portable one where `isa` cannot run here or
// has no variant.
template <typename Kernels>
const Kernels& PickVariant(const KernelVariants<Kernels>& variants, InstructionSet isa) {
  const Kernels* picked = nullptr;
  if (InstructionSetSupported(isa)) {
    if (isa == InstructionSet::kAvx2) picked = variants.avx2;
    if (isa == InstructionSet::kNeon) picked = variants.neon;
  }
  return picked != nullptr ? *picked : *variants.portable;
}

}  // namespace internal
}  // namespace osmerel

// A variant's address where its instruction set is built for, null elsewhere,
// so that a family's table names every variant without preprocessor blocks
// of its own.
#if defined(__x86_64__)
// Only functions marked with it use AVX2, so the rest of the program still
// runs on any x86-64 CPU.
#define RKBENCH_AVX2 __attribute__((target("avx2")))
#define RKBENCH_AVX2_VARIANT(variant) (variant)
#else
#define RKBENCH_AVX2_VARIANT(variant) nullptr
#endif

#if defined(__aarch64__)
#define RKBENCH_NEON_VARIANT(variant) (variant)
#else
#define RKBENCH_NEON_VARIANT(variant) nullptr
#endif
