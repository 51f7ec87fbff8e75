// Box sides as a YOLOv8 head gives them: for each side, logits over `bins`
// distance bins whose softmax expectation is the side's distance in grid cells.
#pragma once

#include <cstddef>

#include "platform/emulated/rknn/tensor_elements.h"

namespace rkemu {

// Fills `logits[0..bins)` with values representable under `q` whose softmax
// expectation is as close to `distance` as the quantisation allows. A
// fractional distance puts its weight on the two neighbouring bins; a third
// bin absorbs what the quantisation steps leave over. Distances outside
// [0, bins - 1] are clamped.
void EncodeDistance(float distance, const Quantisation& q, size_t bins, float* logits);

// The softmax expectation over the bins, as a decoder computes it.
double ExpectedBin(const float* logits, size_t bins);

}  // namespace rkemu
