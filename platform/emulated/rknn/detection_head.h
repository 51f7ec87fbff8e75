// The synthetic YOLOv8 head: writes the output tensors a YOLOv8 model gives
// for the coloured rectangles found in its input.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/emulated/rknn/colour_objects.h"
#include "platform/emulated/rknn/model_file.h"

namespace rkemu {

// An object is placed on the finest branch whose cells it spans at most this
// many of, in its longer side.
inline constexpr float kBranchSpanCells = 8.0f;
// Class score of an empty cell: below this, so that the score sum stays far
// under any sensible threshold.
inline constexpr float kBackgroundScore = 0.004f;

// Class score of the cell holding an object's centre, from how solid the
// rectangle is; neighbouring cells get a few lower scores.
float CentreScore(const ColourObject& object);

// The outputs of a picture without objects: flat box distributions and low,
// slightly uneven class scores. Built once per model, copied on every run.
struct HeadBackground {
  std::vector<std::vector<uint8_t>> outputs;   // stored element types, by output index
  std::vector<std::vector<float>> score_sums;  // by branch, per cell
};
HeadBackground BuildHeadBackground(const LoadedModel& model);

// Writes every output tensor of `model` into `outputs` (one buffer per output,
// already sized to the tensor's bytes): the background, then the objects.
void WriteHeadOutputs(const LoadedModel& model, const HeadBackground& background,
                      const std::vector<ColourObject>& objects,
                      std::vector<std::vector<uint8_t>>* outputs);

}  // namespace rkemu
