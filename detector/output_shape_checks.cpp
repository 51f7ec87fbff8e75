// Load-time refusal of output tensors that the branch scans would read out
// of bounds; the rules are shared with the doctor (output_layout.h).
#include "detector/output_layout.h"
#include "detector/yolov8_engine.h"

namespace osmerel {

bool Yolov8Engine::CheckOutputShapes() {
  const std::string problem = OutputShapeProblem(output_attrs_);
  if (problem.empty()) return true;
  SetError(problem);
  return false;
}

}  // namespace osmerel
