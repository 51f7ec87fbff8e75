// The score-sum gate over whole rows of 8-bit codes: which cells may hold an
// object. Codes are compared as ranks (the byte XOR `flip`, 0x80 for signed
// codes), so one unsigned comparison serves both 8-bit types.
#pragma once

#include <cstdint>
#include <vector>

#include "detector/internal/cpu_features.h"

namespace osmerel {
namespace internal {

// One instruction set's gate scan, with no tail logic of its own:
// CollectGatedCells runs it on whole steps and the rest with the portable one.
struct GateScanKernels {
  // Codes `collect` takes at a time.
  int step;
  // Appends the index of every passing code of `count`, a multiple of step.
  void (*collect)(const std::uint8_t* codes, int count, std::uint8_t flip, std::uint8_t gate,
                  std::vector<int>* cells);
};

// Defined beside their code; the vector ones only on their architecture.
extern const GateScanKernels kGateScanPortable;
extern const GateScanKernels kGateScanAvx2;
extern const GateScanKernels kGateScanNeon;

// Appends to `cells` the index of every code whose rank is at least `gate`,
// in ascending order, with `isa`'s scan, or the portable one where `isa`
// cannot run.
void CollectGatedCells(InstructionSet isa, const std::uint8_t* codes, int count, std::uint8_t flip,
                       std::uint8_t gate, std::vector<int>* cells);

}  // namespace internal
}  // namespace osmerel
