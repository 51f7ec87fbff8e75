// What the YOLOv8 post-processing can decode, as a pure check of the output
// tensors' attributes. The engine refuses a model by it at load time, and the
// doctor reports by it without linking the NPU runtime: nothing here calls
// the platform, it reads the SDK's records only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rknn.h"

namespace osmerel {

// Three branches (box, class and an optional score-sum tensor each): 6 or 9
// outputs, or any larger multiple of 3 the decoder splits the same way.
bool DecodableOutputCount(uint32_t count);

// Why the branch scans could not read these outputs (a box tensor whose
// channels are not a multiple of 4 up to 64, a class tensor without 80
// classes, a grid that overflows the scans' indices, a score-sum tensor with
// too few values), or "" when they can. A count DecodableOutputCount refuses
// gives "" too: the decoder reports it itself on the first frame.
std::string OutputShapeProblem(const std::vector<rknn_tensor_attr>& outputs);

}  // namespace osmerel
