#include "detector/internal/cpu_features.h"

#include <initializer_list>

namespace osmerel {
namespace internal {

bool InstructionSetSupported(InstructionSet isa) {
  switch (isa) {
    case InstructionSet::kPortable:
      return true;
    case InstructionSet::kAvx2:
#if defined(__x86_64__)
    {
      static const bool supported = __builtin_cpu_supports("avx2");
      return supported;
    }
#else
      return false;
#endif
    case InstructionSet::kNeon:
      // Advanced SIMD is part of every aarch64 CPU.
#if defined(__aarch64__)
      return true;
#else
      return false;
#endif
  }
  return false;
}

InstructionSet FastestInstructionSet() {
  static const InstructionSet fastest = [] {
    for (InstructionSet isa : {InstructionSet::kAvx2, InstructionSet::kNeon}) {
      if (InstructionSetSupported(isa)) return isa;
    }
    return InstructionSet::kPortable;
  }();
  return fastest;
}

const char* InstructionSetName(InstructionSet isa) {
  // In the enum's order.
  static constexpr const char* kNames[] = {"portable", "AVX2", "NEON"};
  return kNames[static_cast<int>(isa)];
}

}  // namespace internal
}  // namespace osmerel
