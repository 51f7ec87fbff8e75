#include "platform/emulated/rknn/detection_head.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/emulated/rknn/distance_encoding.h"

namespace rkemu {
namespace {

constexpr float kNeighbourFactors[4] = {0.8f, 0.75f, 0.7f, 0.65f};

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

float BackgroundScore(uint32_t output, size_t cell, uint32_t channel) {
  const uint32_t h = Mix(output * 0x9e3779b9u ^ Mix(static_cast<uint32_t>(cell) * 131u + channel));
  return kBackgroundScore * static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

// One cell that an object lights up, on one branch.
struct Claim {
  size_t object;
  uint32_t branch;
  uint32_t row, col;
  float score;
};

uint32_t ChooseBranch(const LoadedModel& model, const ColourObject& object) {
  const float longer = std::max(object.right - object.left, object.bottom - object.top);
  const float shorter = std::min(object.right - object.left, object.bottom - object.top);
  const uint32_t last = static_cast<uint32_t>(model.branches.size() - 1);
  uint32_t branch = 0;
  while (branch < last &&
         longer > kBranchSpanCells * static_cast<float>(model.branches[branch].stride))
    ++branch;
  // A thin object must not be coarser than its short side, or no cell centre
  // would lie inside it.
  while (branch > 0 && shorter < static_cast<float>(model.branches[branch].stride)) --branch;
  return branch;
}

bool CellCentreInside(const ColourObject& object, float stride, int row, int col) {
  const float cx = (static_cast<float>(col) + 0.5f) * stride;
  const float cy = (static_cast<float>(row) + 0.5f) * stride;
  return cx >= object.left && cx <= object.right && cy >= object.top && cy <= object.bottom;
}

void AddClaims(const LoadedModel& model, size_t index, const ColourObject& object,
               std::vector<Claim>* claims) {
  const uint32_t branch = ChooseBranch(model, object);
  const BranchLayout& layout = model.branches[branch];
  const float stride = static_cast<float>(layout.stride);
  const float cx = (object.left + object.right) / 2;
  const float cy = (object.top + object.bottom) / 2;
  const int col = std::min(static_cast<int>(cx / stride), static_cast<int>(layout.grid_width) - 1);
  const int row = std::min(static_cast<int>(cy / stride), static_cast<int>(layout.grid_height) - 1);
  const float score = CentreScore(object);
  claims->push_back({index, branch, static_cast<uint32_t>(row), static_cast<uint32_t>(col), score});
  const int offsets[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  for (int n = 0; n < 4; ++n) {
    const int r = row + offsets[n][0];
    const int c = col + offsets[n][1];
    if (r < 0 || c < 0 || r >= static_cast<int>(layout.grid_height) ||
        c >= static_cast<int>(layout.grid_width))
      continue;
    if (!CellCentreInside(object, stride, r, c)) continue;
    claims->push_back({index, branch, static_cast<uint32_t>(r), static_cast<uint32_t>(c),
                       score * kNeighbourFactors[n]});
  }
}

void FillConstant(const TensorInfo& tensor, float value, std::vector<uint8_t>* buffer) {
  unsigned char element[4];
  StoreElement(tensor.quant, element, 0, value);
  const size_t size = ElementSize(tensor.quant.type);
  const size_t count = tensor.ElementCount();
  uint8_t* out = buffer->data();
  for (size_t i = 0; i < count; ++i) std::memcpy(out + i * size, element, size);
}

// Background class scores, adding each cell's total into `sums`.
void FillClassBackground(const TensorInfo& tensor, uint32_t output, std::vector<uint8_t>* buffer,
                         std::vector<float>* sums) {
  const size_t cells = static_cast<size_t>(tensor.Height()) * tensor.Width();
  const uint32_t classes = tensor.Channels();
  sums->assign(cells, 0.0f);
  void* data = buffer->data();
  if (tensor.fmt == RKNN_TENSOR_NHWC) {
    for (size_t cell = 0; cell < cells; ++cell) {
      for (uint32_t c = 0; c < classes; ++c) {
        const float score = BackgroundScore(output, cell, c);
        StoreElement(tensor.quant, data, cell * classes + c, score);
        (*sums)[cell] += score;
      }
    }
  } else {
    for (uint32_t c = 0; c < classes; ++c) {
      for (size_t cell = 0; cell < cells; ++cell) {
        const float score = BackgroundScore(output, cell, c);
        StoreElement(tensor.quant, data, c * cells + cell, score);
        (*sums)[cell] += score;
      }
    }
  }
}

void WriteScoreSums(const TensorInfo& tensor, const std::vector<float>& sums,
                    std::vector<uint8_t>* buffer) {
  for (size_t cell = 0; cell < sums.size(); ++cell) {
    StoreElement(tensor.quant, buffer->data(), cell, std::min(sums[cell], 1.0f));
  }
}

void WriteObjectCell(const LoadedModel& model, const Claim& claim, const ColourObject& object,
                     std::vector<std::vector<uint8_t>>* outputs, std::vector<float>* sums) {
  const BranchLayout& layout = model.branches[claim.branch];
  const std::vector<TensorInfo>& tensors = model.description.outputs;
  const size_t cell = static_cast<size_t>(claim.row) * layout.grid_width + claim.col;
  const float stride = static_cast<float>(layout.stride);
  const float cx = (static_cast<float>(claim.col) + 0.5f) * stride;
  const float cy = (static_cast<float>(claim.row) + 0.5f) * stride;
  const float distances[4] = {(cx - object.left) / stride, (cy - object.top) / stride,
                              (object.right - cx) / stride, (object.bottom - cy) / stride};
  const TensorInfo& box = tensors[layout.box_output];
  float logits[64];
  for (uint32_t side = 0; side < 4; ++side) {
    EncodeDistance(distances[side], box.quant, model.bins, logits);
    for (uint32_t k = 0; k < model.bins; ++k) {
      StoreElement(box.quant, (*outputs)[layout.box_output].data(),
                   box.IndexOf(side * model.bins + k, cell), logits[k]);
    }
  }
  const TensorInfo& classes = tensors[layout.class_output];
  const uint32_t c = static_cast<uint32_t>(object.class_id);
  StoreElement(classes.quant, (*outputs)[layout.class_output].data(), classes.IndexOf(c, cell),
               claim.score);
  (*sums)[cell] += claim.score - BackgroundScore(layout.class_output, cell, c);
}

}  // namespace

float CentreScore(const ColourObject& object) {
  return 0.5f + 0.45f * std::clamp(object.fill, 0.0f, 1.0f);
}

HeadBackground BuildHeadBackground(const LoadedModel& model) {
  const std::vector<TensorInfo>& tensors = model.description.outputs;
  HeadBackground background;
  background.outputs.resize(tensors.size());
  for (size_t i = 0; i < tensors.size(); ++i) background.outputs[i].resize(tensors[i].ByteSize());
  background.score_sums.resize(model.branches.size());
  for (size_t b = 0; b < model.branches.size(); ++b) {
    const BranchLayout& layout = model.branches[b];
    FillConstant(tensors[layout.box_output], 0.0f, &background.outputs[layout.box_output]);
    FillClassBackground(tensors[layout.class_output], layout.class_output,
                        &background.outputs[layout.class_output], &background.score_sums[b]);
    if (layout.score_sum_output >= 0) {
      WriteScoreSums(tensors[layout.score_sum_output], background.score_sums[b],
                     &background.outputs[layout.score_sum_output]);
    }
  }
  return background;
}

void WriteHeadOutputs(const LoadedModel& model, const HeadBackground& background,
                      const std::vector<ColourObject>& objects,
                      std::vector<std::vector<uint8_t>>* outputs) {
  for (size_t i = 0; i < outputs->size(); ++i) {
    std::memcpy((*outputs)[i].data(), background.outputs[i].data(), background.outputs[i].size());
  }
  std::vector<std::vector<float>> sums = background.score_sums;

  std::vector<Claim> claims;
  for (size_t i = 0; i < objects.size(); ++i) {
    // A model trained without the object's class does not see it.
    if (static_cast<uint32_t>(objects[i].class_id) < model.classes)
      AddClaims(model, i, objects[i], &claims);
  }
  std::stable_sort(claims.begin(), claims.end(),
                   [](const Claim& a, const Claim& b) { return a.score > b.score; });
  std::vector<std::vector<bool>> taken(model.branches.size());
  for (size_t b = 0; b < model.branches.size(); ++b) {
    taken[b].assign(
        static_cast<size_t>(model.branches[b].grid_height) * model.branches[b].grid_width, false);
  }
  for (const Claim& claim : claims) {
    const size_t cell =
        static_cast<size_t>(claim.row) * model.branches[claim.branch].grid_width + claim.col;
    if (taken[claim.branch][cell]) continue;
    taken[claim.branch][cell] = true;
    WriteObjectCell(model, claim, objects[claim.object], outputs, &sums[claim.branch]);
  }

  // Only the cells that objects changed need a new score sum.
  for (const Claim& claim : claims) {
    const BranchLayout& layout = model.branches[claim.branch];
    if (layout.score_sum_output < 0) continue;
    const size_t cell = static_cast<size_t>(claim.row) * layout.grid_width + claim.col;
    StoreElement(model.description.outputs[layout.score_sum_output].quant,
                 (*outputs)[layout.score_sum_output].data(), cell,
                 std::min(sums[claim.branch][cell], 1.0f));
  }
}

}  // namespace rkemu
