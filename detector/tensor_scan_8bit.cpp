// ScanBranch: the reference's candidates from 8-bit tensors without reading
// most of them. Every decision is moved onto ranks (the code XOR 0x80 for
// signed codes, so that ranks order like values for a positive scale): the
// gate and the class choice compare ranks with the first rank that passes,
// and the box distributions take their exponentials from a table indexed by
// the ranks of the element and of the distribution's maximum.
#include <cmath>
#include <cstdint>

#include "detector/internal/gate_scan.h"
#include "detector/internal/tensor_decode.h"

namespace osmerel {
namespace internal {
namespace {

bool IsEightBit(const TensorView& tensor) { return tensor.type == kInt8 || tensor.type == kUint8; }

std::uint8_t FlipOf(const TensorView& tensor) { return tensor.type == kInt8 ? 0x80 : 0x00; }

// The value of rank `rank`, as ReadElement gives it.
float ValueOfRank(const TensorView& tensor, int rank) {
  const int code = tensor.type == kInt8 ? rank - 128 : rank;
  return static_cast<float>(code - tensor.zero_point) * tensor.scale;
}

// A positive finite scale keeps the values' order the ranks' order.
bool RanksOrderValues(const TensorView& tensor) {
  return IsEightBit(tensor) && tensor.scale > 0.0f && std::isfinite(tensor.scale) &&
         std::isfinite(ValueOfRank(tensor, 0)) && std::isfinite(ValueOfRank(tensor, 255));
}

// First rank whose cell the gate lets through (a sum not below the
// threshold), or 256 when none does.
int GateRank(const TensorView& sum, float threshold) {
  int rank = 0;
  while (rank < 256 && ValueOfRank(sum, rank) < threshold) ++rank;
  return rank;
}

// First rank a class may be chosen with (a value above the threshold and
// above 0), or -1 when ranks from there on do not have strictly rising
// values, so that an equal rank would not mean an equal score.
int PassRank(const TensorView& scores, float threshold) {
  int rank = 0;
  while (rank < 256 && !(ValueOfRank(scores, rank) > threshold && ValueOfRank(scores, rank) > 0.0f))
    ++rank;
  for (int r = rank; r + 1 < 256; ++r) {
    if (!(ValueOfRank(scores, r + 1) > ValueOfRank(scores, r))) return -1;
  }
  return rank;
}

ExpTable& ExpTableFor(const TensorView& box, ScanScratch* scratch) {
  const std::uint8_t flip = FlipOf(box);
  for (ExpTable& table : scratch->exp_tables) {
    if (table.flip == flip && table.zero_point == box.zero_point && table.scale == box.scale)
      return table;
  }
  // A bound for callers that feed ever new quantisations.
  if (scratch->exp_tables.size() >= 8) scratch->exp_tables.clear();
  ExpTable& table = scratch->exp_tables.emplace_back();
  table.flip = flip;
  table.zero_point = box.zero_point;
  table.scale = box.scale;
  for (int rank = 0; rank < 256; ++rank) table.values[rank] = ValueOfRank(box, rank);
  return table;
}

const float* ExpRow(ExpTable* table, int top) {
  float* row = table->rows[top];
  if (!table->row_ready[top]) {
    for (int rank = 0; rank <= top; ++rank)
      row[rank] = std::exp(table->values[rank] - table->values[top]);
    table->row_ready[top] = true;
  }
  return row;
}

struct Scan8 {
  const BranchTensors& tensors;
  BoxGeometry geometry;
  int bins;
  float stride;
  int pass_rank;
  ExpTable* exp;
  std::size_t box_cell_step;
  std::size_t box_channel_step;
  std::size_t score_cell_step;
  std::size_t score_class_step;

  // Best class by rank, the first of equal ones, as the reference chooses by value.
  int ChooseClass(int cell, int* best_rank) const {
    const std::uint8_t* codes = static_cast<const std::uint8_t*>(tensors.scores.data) +
                                static_cast<std::size_t>(cell) * score_cell_step;
    const std::uint8_t flip = FlipOf(tensors.scores);
    int best = pass_rank - 1;
    int chosen = -1;
    for (int j = 0; j < kClassCount; ++j) {
      const int rank = codes[j * score_class_step] ^ flip;
      if (rank > best) {
        best = rank;
        chosen = j;
      }
    }
    *best_rank = best;
    return chosen;
  }

  // DecodeDistance's arithmetic in its order, with the exponentials looked up.
  float Distance(const std::uint8_t* codes) const {
    const std::uint8_t flip = exp->flip;
    int ranks[kMaxBoxChannels / 4];
    int top = 0;
    for (int k = 0; k < bins; ++k) {
      ranks[k] = codes[k * box_channel_step] ^ flip;
      top = ranks[k] > top ? ranks[k] : top;
    }
    const float* row = ExpRow(exp, top);
    float weighted = 0.0f;
    float total = 0.0f;
    for (int k = 0; k < bins; ++k) {
      const float e = row[ranks[k]];
      weighted += static_cast<float>(k) * e;
      total += e;
    }
    return weighted / total;
  }

  void Visit(int cell, std::vector<CandidateBox>* candidates) const {
    int best_rank = 0;
    const int class_id = ChooseClass(cell, &best_rank);
    if (class_id < 0) return;
    const std::uint8_t* box = static_cast<const std::uint8_t*>(tensors.box.data) +
                              static_cast<std::size_t>(cell) * box_cell_step;
    float distances[4];
    for (int side = 0; side < 4; ++side)
      distances[side] = Distance(box + side * bins * box_channel_step);
    const int row = cell / geometry.width;
    candidates->push_back(MakeCandidate(row, cell - row * geometry.width, stride, distances,
                                        ValueOfRank(tensors.scores, best_rank), class_id));
  }
};

Scan8 MakeScan8(const BranchTensors& tensors, const ScanParams& params, int pass_rank,
                ScanScratch* scratch) {
  const BoxGeometry geometry = BoxGeometryOf(tensors.box);
  const int bins = geometry.channels / 4;
  const std::size_t cells = static_cast<std::size_t>(geometry.height) * geometry.width;
  const std::size_t plane =
      static_cast<std::size_t>(tensors.scores.dims[2]) * tensors.scores.dims[3];
  return Scan8{tensors,
               geometry,
               bins,
               static_cast<float>(params.input_height / geometry.height),
               pass_rank,
               &ExpTableFor(tensors.box, scratch),
               tensors.box.nhwc ? static_cast<std::size_t>(bins) * 4 : 1,
               tensors.box.nhwc ? 1 : cells,
               tensors.scores.nhwc ? static_cast<std::size_t>(kClassCount) : 1,
               tensors.scores.nhwc ? 1 : plane};
}

}  // namespace

void ScanBranch(const BranchTensors& tensors, const ScanParams& params, ScanScratch* scratch,
                std::vector<CandidateBox>* candidates) {
  const bool gate = tensors.has_score_sum && tensors.score_sum.data != nullptr;
  const bool eight_bit = RanksOrderValues(tensors.box) && RanksOrderValues(tensors.scores) &&
                         (!gate || RanksOrderValues(tensors.score_sum));
  const int pass_rank = eight_bit ? PassRank(tensors.scores, params.conf_threshold) : -1;
  if (pass_rank < 0) {
    ScanBranchReference(tensors, params, candidates);
    return;
  }
  const BoxGeometry geometry = BoxGeometryOf(tensors.box);
  if (geometry.height <= 0 || geometry.width <= 0 || pass_rank > 255) return;
  const int cells = geometry.height * geometry.width;
  const Scan8 scan = MakeScan8(tensors, params, pass_rank, scratch);
  if (!gate) {
    for (int cell = 0; cell < cells; ++cell) scan.Visit(cell, candidates);
    return;
  }
  const int gate_rank = GateRank(tensors.score_sum, params.conf_threshold);
  if (gate_rank > 255) return;
  scratch->cells.clear();
  CollectGatedCells(
      FastestInstructionSet(), static_cast<const std::uint8_t*>(tensors.score_sum.data), cells,
      FlipOf(tensors.score_sum), static_cast<std::uint8_t>(gate_rank), &scratch->cells);
  for (const int cell : scratch->cells) scan.Visit(cell, candidates);
}

}  // namespace internal
}  // namespace osmerel
