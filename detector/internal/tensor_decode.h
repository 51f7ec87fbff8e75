// Decoding of the YOLOv8 head's output tensors into candidate boxes.
//
// A branch is one feature-map scale: a box tensor holding a distribution over
// distances to the four box sides per grid cell, a class tensor with 80
// scores per cell, and optionally a score-sum tensor with one value per cell
// that lets whole cells be skipped. ScanBranchReference reads every element
// through ReadElement, the plain way; ScanBranch (tensor_scan_8bit.cpp) gives
// the same candidates faster on the 8-bit tensors of quantised models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "detector/internal/candidate_box.h"
#include "detector/tensor_shape.h"

namespace osmerel {
namespace internal {

constexpr int kClassCount = 80;
// Box channels a cell may have: four sides of at most 16 bins.
constexpr int kMaxBoxChannels = 64;

// Element type codes of the runtime's tensor attributes.
enum ElementType : int { kFloat32 = 0, kFloat16 = 1, kInt8 = 2, kUint8 = 3 };

// One output tensor as the decoder reads it.
struct TensorView {
  const void* data = nullptr;
  // What the buffer holds; codes outside 0..3 read as 0.
  int type = kFloat32;
  bool nhwc = false;
  // dims[0..3] of the tensor's attribute.
  int dims[4] = {0, 0, 0, 0};
  // Affine quantisation of the 8-bit types.
  std::int32_t zero_point = 0;
  float scale = 1.0f;
};

struct BranchTensors {
  TensorView box;
  TensorView scores;
  bool has_score_sum = false;
  TensorView score_sum;
};

struct ScanParams {
  int input_height = 640;
  float conf_threshold = 0.25f;
};

// Grid and channel count of a box tensor by its layout.
using BoxGeometry = TensorShape<int>;
BoxGeometry BoxGeometryOf(const TensorView& box);

float HalfToFloat(std::uint16_t half);

// The real value of element `index`.
float ReadElement(const TensorView& tensor, std::size_t index);
// Score of class `class_index` at cell `cell`, by the class tensor's layout.
float ReadScore(const TensorView& scores, int cell, int class_index);

// Expected bin index of a distribution: softmax over `values`, then the
// weighted mean of the bin indices.
float DecodeDistance(const float* values, int bins);

// The box of cell (row, col) from its four decoded distances, in input pixels.
CandidateBox MakeCandidate(int row, int col, float stride, const float distances[4], float score,
                           int class_id);

// Appends the branch's candidates in row-major cell order.
void ScanBranchReference(const BranchTensors& tensors, const ScanParams& params,
                         std::vector<CandidateBox>* candidates);

// What the 8-bit scan keeps of one box tensor's quantisation: its values by
// rank, and rows of exp(value(rank) - value(top)) for each top rank met so
// far, which are the exponentials DecodeDistance takes.
struct ExpTable {
  std::uint8_t flip = 0;
  std::int32_t zero_point = 0;
  float scale = 0.0f;
  float values[256] = {};
  bool row_ready[256] = {};
  float rows[256][256] = {};
};

// Working memory of ScanBranch, kept by the caller between frames, whose
// tensors keep their quantisation from frame to frame.
struct ScanScratch {
  std::vector<int> cells;
  std::deque<ExpTable> exp_tables;  // references stay valid while it grows
};

// ScanBranchReference's candidates. When every tensor holds 8-bit codes of a
// positive scale, cells are gated and classes chosen on the codes and the
// exponentials come from tables; otherwise it is the reference.
void ScanBranch(const BranchTensors& tensors, const ScanParams& params, ScanScratch* scratch,
                std::vector<CandidateBox>* candidates);

}  // namespace internal
}  // namespace osmerel
