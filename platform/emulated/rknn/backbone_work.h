// The CPU work that stands in for the model's backbone, so that a run takes
// time in proportion to the model's size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rkemu {

// Spends `macs` int8 multiply-accumulates on windows of `input` (cycling over
// it) and returns a digest of the results, which seeds the head's background.
uint32_t RunBackboneWork(const uint8_t* input, size_t bytes, uint64_t macs);

}  // namespace rkemu
