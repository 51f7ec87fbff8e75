// The score-sum gate over whole rows of 8-bit codes: which cells may hold an
// object. Codes are compared as ranks (the byte XOR `flip`, 0x80 for signed
// codes), so one unsigned comparison serves both 8-bit types.
#pragma once

#include <cstdint>
#include <vector>

#include "detector/internal/letterbox.h"

namespace osmerel {
namespace internal {

// Appends to `cells` the index of every code whose rank is at least `gate`,
// in ascending order, with the arithmetic of `kernel` (the letterbox's choice
// of vector unit), or the portable one where `kernel` cannot run.
void CollectGatedCells(LetterboxKernel kernel, const std::uint8_t* codes, int count,
                       std::uint8_t flip, std::uint8_t gate, std::vector<int>* cells);

#if defined(__x86_64__)
// Callers first check LetterboxKernelSupported(kAvx2).
void CollectGatedCellsAvx2(const std::uint8_t* codes, int count, std::uint8_t flip,
                           std::uint8_t gate, std::vector<int>* cells);
#endif
#if defined(__aarch64__)
void CollectGatedCellsNeon(const std::uint8_t* codes, int count, std::uint8_t flip,
                           std::uint8_t gate, std::vector<int>* cells);
#endif

}  // namespace internal
}  // namespace osmerel
