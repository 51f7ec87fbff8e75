// The scans trust the shapes checked here: a shape they would read out of
// bounds is refused before the first frame.
#include "detector/output_layout.h"

#include <climits>
#include <sstream>

#include "detector/internal/tensor_decode.h"
#include "detector/tensor_shape.h"

namespace osmerel {
namespace {

// Cells of one branch must index the class tensor (80 per cell) in an int.
constexpr uint64_t kMaxCells = INT_MAX / internal::kClassCount;

// Sides in 64 bits, so that a grid's cell count cannot overflow.
using Grid = TensorShape<uint64_t>;

Grid GridOf(const rknn_tensor_attr& attr) {
  const TensorShape<uint32_t> shape = ShapeOf(attr);
  return {shape.height, shape.width, shape.channels};
}

uint64_t ElementCount(const rknn_tensor_attr& attr) {
  if (attr.n_dims == 0) return 0;
  uint64_t count = 1;
  const uint32_t dims = attr.n_dims < RKNN_MAX_DIMS ? attr.n_dims : RKNN_MAX_DIMS;
  for (uint32_t i = 0; i < dims; ++i) {
    count *= attr.dims[i];
    if (count > UINT32_MAX) return UINT32_MAX;
  }
  return count;
}

}  // namespace

bool DecodableOutputCount(uint32_t count) { return count >= 6 && count % 3 == 0; }

std::string OutputShapeProblem(const std::vector<rknn_tensor_attr>& outputs) {
  const auto count = static_cast<uint32_t>(outputs.size());
  if (!DecodableOutputCount(count)) return "";
  const uint32_t group = count / 3;
  for (uint32_t branch = 0; branch < 3; ++branch) {
    const uint32_t box_index = branch * group;
    const Grid box = GridOf(outputs[box_index]);
    std::ostringstream error;
    if (box.channels == 0 || box.channels % 4 != 0 ||
        box.channels > static_cast<uint64_t>(internal::kMaxBoxChannels)) {
      error << "Unsupported YOLOv8 box tensor at output " << box_index << ": " << box.channels
            << " channels, expected a positive multiple of 4 up to " << internal::kMaxBoxChannels;
      return error.str();
    }
    if (box.height > INT_MAX || box.width > INT_MAX) {
      error << "Unsupported YOLOv8 box tensor at output " << box_index << ": grid " << box.height
            << "x" << box.width << " is too large";
      return error.str();
    }
    const uint64_t cells = box.height * box.width;
    if (cells == 0) continue;  // an empty grid yields no candidates
    if (cells > kMaxCells) {
      error << "Unsupported YOLOv8 box tensor at output " << box_index << ": grid " << box.height
            << "x" << box.width << " is too large";
      return error.str();
    }

    const uint32_t score_index = box_index + 1;
    const Grid score = GridOf(outputs[score_index]);
    const uint64_t classes = score.channels;
    if (classes != static_cast<uint64_t>(internal::kClassCount)) {
      error << "Unsupported YOLOv8 class tensor at output " << score_index << ": " << classes
            << " classes, expected " << internal::kClassCount;
      return error.str();
    }
    const uint64_t score_cells = score.height * score.width;
    if (score_cells < cells || score_cells > kMaxCells) {
      error << "Unsupported YOLOv8 class tensor at output " << score_index << ": " << score_cells
            << " cells, expected " << cells << " like its box tensor";
      return error.str();
    }

    if (group == 3) {
      const uint32_t sum_index = box_index + 2;
      const uint64_t values = ElementCount(outputs[sum_index]);
      if (values < cells) {
        error << "Unsupported YOLOv8 score-sum tensor at output " << sum_index << ": " << values
              << " values, expected one for each of " << cells << " cells";
        return error.str();
      }
    }
  }
  return "";
}

}  // namespace osmerel
