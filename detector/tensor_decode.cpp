#include "detector/internal/tensor_decode.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace osmerel {
namespace internal {
namespace {

bool IsEightBit(int type) { return type == kInt8 || type == kUint8; }

float Dequantize(int quantized, const TensorView& tensor) {
  return static_cast<float>(quantized - tensor.zero_point) * tensor.scale;
}

std::size_t BoxIndex(const TensorView& box, const BoxGeometry& geometry, int cell, int channel) {
  if (box.nhwc) {
    return static_cast<std::size_t>(cell) * (geometry.channels / 4 * 4) + channel;
  }
  return static_cast<std::size_t>(channel) * geometry.height * geometry.width + cell;
}

CandidateBox MakeCandidate(int row, int col, float stride, const float distances[4], float score,
                           int class_id) {
  CandidateBox box;
  const float c = static_cast<float>(col);
  const float r = static_cast<float>(row);
  box.x = (c - distances[0] + 0.5f) * stride;
  box.y = (r - distances[1] + 0.5f) * stride;
  box.width = (c + distances[2] + 0.5f) * stride - box.x;
  box.height = (r + distances[3] + 0.5f) * stride - box.y;
  box.score = score;
  box.class_id = class_id;
  return box;
}

// The table of an 8-bit tensor's quantisation, made on first sight.
const float* TableFor(const TensorView& tensor, ScanScratch* scratch) {
  if (!IsEightBit(tensor.type)) return nullptr;
  for (const DequantTable& table : scratch->tables) {
    if (table.type == tensor.type && table.zero_point == tensor.zero_point &&
        std::memcmp(&table.scale, &tensor.scale, sizeof(float)) == 0) {
      return table.values;
    }
  }
  DequantTable& table = scratch->tables.emplace_back();
  table.type = tensor.type;
  table.zero_point = tensor.zero_point;
  table.scale = tensor.scale;
  if (tensor.type == kInt8) {
    for (int q = -128; q < 128; ++q)
      table.values[static_cast<std::uint8_t>(q)] = Dequantize(q, tensor);
  } else {
    for (int q = 0; q < 256; ++q) table.values[q] = Dequantize(q, tensor);
  }
  return table.values;
}

// Element values of one tensor; 8-bit tensors are read through their
// table, which holds exactly what Dequantize gives.
class ValueReader {
 public:
  ValueReader(const TensorView& tensor, ScanScratch* scratch)
      : tensor_(tensor), table_(TableFor(tensor, scratch)) {}

  float operator()(std::size_t index) const {
    switch (tensor_.type) {
      case kFloat32: {
        float value;
        std::memcpy(&value, static_cast<const unsigned char*>(tensor_.data) + index * 4, 4);
        return value;
      }
      case kFloat16: {
        std::uint16_t half;
        std::memcpy(&half, static_cast<const unsigned char*>(tensor_.data) + index * 2, 2);
        return HalfToFloat(half);
      }
      case kInt8:
      case kUint8:
        return table_[static_cast<const std::uint8_t*>(tensor_.data)[index]];
      default:
        return 0.0f;
    }
  }

  // Value of a raw byte of an 8-bit tensor.
  float ByteValue(std::uint8_t byte) const { return table_[byte]; }

 private:
  const TensorView& tensor_;
  const float* table_;
};

// Rank of a raw byte: its quantised integer, so that ranks order like values
// when the scale is positive.
int Rank(int type, std::uint8_t byte) {
  return type == kInt8 ? static_cast<std::int8_t>(byte) : byte;
}

// The class choice "s > threshold and s > best so far" moved into the 8-bit
// domain: a class is taken when its rank exceeds the best rank so far, which
// starts at `cutoff`. Usable only when every rank above the cutoff has a
// strictly larger value than the one below it, which holds for any positive
// finite scale but is checked rather than assumed.
struct ByteScoreDomain {
  bool usable = false;
  bool any_passes = false;
  int cutoff = 0;
};

ByteScoreDomain MakeByteScoreDomain(const TensorView& scores, const ValueReader& values,
                                    float threshold) {
  ByteScoreDomain domain;
  if (!IsEightBit(scores.type)) return domain;
  const int low = scores.type == kInt8 ? -128 : 0;
  const int high = low + 255;
  const auto value_of = [&](int rank) { return values.ByteValue(static_cast<std::uint8_t>(rank)); };
  int first = high + 1;
  for (int rank = low; rank <= high; ++rank) {
    const float value = value_of(rank);
    if (value > threshold && value > 0.0f) {
      first = rank;
      break;
    }
  }
  for (int rank = first; rank < high; ++rank) {
    if (!(value_of(rank + 1) > value_of(rank))) return domain;
  }
  domain.usable = true;
  domain.any_passes = first <= high;
  domain.cutoff = first - 1;
  return domain;
}

struct BranchContext {
  const BranchTensors& tensors;
  BoxGeometry geometry;
  int bins;
  float stride;
  float threshold;
  ValueReader box_values;
  ValueReader score_values;
  ValueReader sum_values;
  int score_cell_stride;   // step between cells in the class tensor
  int score_class_stride;  // step between classes in the class tensor

  BranchContext(const BranchTensors& t, const ScanParams& params, ScanScratch* scratch)
      : tensors(t),
        geometry(BoxGeometryOf(t.box)),
        bins(geometry.channels / 4),
        stride(geometry.height > 0 ? static_cast<float>(params.input_height / geometry.height)
                                   : 0.0f),
        threshold(params.conf_threshold),
        box_values(t.box, scratch),
        score_values(t.scores, scratch),
        sum_values(t.score_sum, scratch),
        score_cell_stride(t.scores.nhwc ? kClassCount : 1),
        score_class_stride(t.scores.nhwc ? 1 : t.scores.dims[2] * t.scores.dims[3]) {}

  void Emit(int cell, float score, int class_id, std::vector<CandidateBox>* out) const {
    float values[kMaxBoxChannels];
    float distances[4];
    const int used = 4 * bins;
    const TensorView& box = tensors.box;
    const std::size_t base = box.nhwc ? static_cast<std::size_t>(cell) * used : cell;
    const std::size_t step =
        box.nhwc ? 1 : static_cast<std::size_t>(geometry.height) * geometry.width;
    if (IsEightBit(box.type)) {
      const std::uint8_t* bytes = static_cast<const std::uint8_t*>(box.data) + base;
      for (int c = 0; c < used; ++c) values[c] = box_values.ByteValue(bytes[c * step]);
    } else {
      for (int c = 0; c < used; ++c) values[c] = box_values(base + c * step);
    }
    for (int side = 0; side < 4; ++side)
      distances[side] = DecodeDistance(values + side * bins, bins);
    const int row = cell / geometry.width;
    out->push_back(
        MakeCandidate(row, cell - row * geometry.width, stride, distances, score, class_id));
  }

  bool GatePasses(int cell) const {
    const TensorView& sum = tensors.score_sum;
    if (IsEightBit(sum.type)) {
      return !(sum_values.ByteValue(static_cast<const std::uint8_t*>(sum.data)[cell]) < threshold);
    }
    return !(sum_values(cell) < threshold);
  }

  // Best class of one cell by values, as the reference chooses it.
  int ChooseByValue(int cell, float* best) const {
    *best = 0.0f;
    int chosen = -1;
    const std::size_t base = static_cast<std::size_t>(cell) * score_cell_stride;
    for (int j = 0; j < kClassCount; ++j) {
      const float s = score_values(base + static_cast<std::size_t>(j) * score_class_stride);
      if (s > threshold && s > *best) {
        *best = s;
        chosen = j;
      }
    }
    return chosen;
  }

  int ChooseByRank(const ByteScoreDomain& domain, int cell, float* best) const {
    const std::uint8_t* scores = static_cast<const std::uint8_t*>(tensors.scores.data);
    const int type = tensors.scores.type;
    int chosen = -1;
    int best_rank = domain.cutoff;
    if (tensors.scores.nhwc) {
      const std::uint8_t* row = scores + static_cast<std::size_t>(cell) * kClassCount;
      // Most cells fail: one vectorisable maximum decides, the search runs rarely.
      int top = Rank(type, row[0]);
      for (int j = 1; j < kClassCount; ++j) {
        const int r = Rank(type, row[j]);
        top = r > top ? r : top;
      }
      if (top <= best_rank) return -1;
      for (int j = 0; j < kClassCount; ++j) {
        if (Rank(type, row[j]) == top) {
          chosen = j;
          break;
        }
      }
      best_rank = top;
    } else {
      for (int j = 0; j < kClassCount; ++j) {
        const int r = Rank(type, scores[cell + static_cast<std::size_t>(j) * score_class_stride]);
        if (r > best_rank) {
          best_rank = r;
          chosen = j;
        }
      }
    }
    if (chosen >= 0) *best = score_values.ByteValue(static_cast<std::uint8_t>(best_rank));
    return chosen;
  }
};

// Class-major pass over an NCHW class tensor: every class plane is read
// front to back instead of striding through all planes for every cell.
void ChooseAllByRankNchw(const BranchContext& context, const ByteScoreDomain& domain, int cells,
                         ScanScratch* scratch) {
  scratch->best_rank.assign(cells, static_cast<std::int16_t>(domain.cutoff));
  scratch->best_class.assign(cells, -1);
  std::int16_t* best_rank = scratch->best_rank.data();
  std::int8_t* best_class = scratch->best_class.data();
  const std::uint8_t* scores = static_cast<const std::uint8_t*>(context.tensors.scores.data);
  const std::size_t plane = static_cast<std::size_t>(context.score_class_stride);
  for (int j = 0; j < kClassCount; ++j) {
    const std::uint8_t* row = scores + j * plane;
    const std::int8_t class_id = static_cast<std::int8_t>(j);
    if (context.tensors.scores.type == kInt8) {
      const std::int8_t* signed_row = reinterpret_cast<const std::int8_t*>(row);
      for (int i = 0; i < cells; ++i) {
        const std::int16_t r = signed_row[i];
        const bool better = r > best_rank[i];
        best_rank[i] = better ? r : best_rank[i];
        best_class[i] = better ? class_id : best_class[i];
      }
    } else {
      for (int i = 0; i < cells; ++i) {
        const std::int16_t r = row[i];
        const bool better = r > best_rank[i];
        best_rank[i] = better ? r : best_rank[i];
        best_class[i] = better ? class_id : best_class[i];
      }
    }
  }
}

void ChooseAllByValueNchw(const BranchContext& context, int cells, ScanScratch* scratch) {
  scratch->best_value.assign(cells, 0.0f);
  scratch->best_class.assign(cells, -1);
  float* best_value = scratch->best_value.data();
  std::int8_t* best_class = scratch->best_class.data();
  const std::size_t plane = static_cast<std::size_t>(context.score_class_stride);
  const float threshold = context.threshold;
  for (int j = 0; j < kClassCount; ++j) {
    const std::int8_t class_id = static_cast<std::int8_t>(j);
    if (context.tensors.scores.type == kFloat32) {
      const float* row = static_cast<const float*>(context.tensors.scores.data) + j * plane;
      for (int i = 0; i < cells; ++i) {
        const float s = row[i];
        const bool better = s > threshold && s > best_value[i];
        best_value[i] = better ? s : best_value[i];
        best_class[i] = better ? class_id : best_class[i];
      }
    } else {
      for (int i = 0; i < cells; ++i) {
        const float s = context.score_values(j * plane + i);
        if (s > threshold && s > best_value[i]) {
          best_value[i] = s;
          best_class[i] = class_id;
        }
      }
    }
  }
}

}  // namespace

BoxGeometry BoxGeometryOf(const TensorView& box) {
  BoxGeometry geometry;
  if (box.nhwc) {
    geometry.height = box.dims[1];
    geometry.width = box.dims[2];
    geometry.channels = box.dims[3];
  } else {
    geometry.channels = box.dims[1];
    geometry.height = box.dims[2];
    geometry.width = box.dims[3];
  }
  return geometry;
}

float HalfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const int exponent = (half >> 10) & 0x1F;
  std::uint32_t mantissa = half & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | (static_cast<std::uint32_t>(exponent + 127 - 15) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: normalise into the float's wider exponent range.
    int shift = 0;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      ++shift;
    }
    mantissa &= 0x3FFu;
    bits = sign | (static_cast<std::uint32_t>(127 - 15 + 1 - shift) << 23) | (mantissa << 13);
  }
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

float ReadElement(const TensorView& tensor, std::size_t index) {
  switch (tensor.type) {
    case kFloat32: {
      float value;
      std::memcpy(&value, static_cast<const unsigned char*>(tensor.data) + index * 4, 4);
      return value;
    }
    case kFloat16: {
      std::uint16_t half;
      std::memcpy(&half, static_cast<const unsigned char*>(tensor.data) + index * 2, 2);
      return HalfToFloat(half);
    }
    case kInt8:
      return Dequantize(static_cast<const std::int8_t*>(tensor.data)[index], tensor);
    case kUint8:
      return Dequantize(static_cast<const std::uint8_t*>(tensor.data)[index], tensor);
    default:
      return 0.0f;
  }
}

float ReadScore(const TensorView& scores, int cell, int class_index) {
  if (scores.nhwc) {
    return ReadElement(scores, static_cast<std::size_t>(cell) * kClassCount + class_index);
  }
  const std::size_t plane = static_cast<std::size_t>(scores.dims[2]) * scores.dims[3];
  return ReadElement(scores, cell + class_index * plane);
}

float DecodeDistance(const float* values, int bins) {
  float maximum = -FLT_MAX;
  for (int k = 0; k < bins; ++k) {
    if (values[k] > maximum) maximum = values[k];
  }
  float weighted = 0.0f;
  float total = 0.0f;
  for (int k = 0; k < bins; ++k) {
    const float e = std::exp(values[k] - maximum);
    weighted += static_cast<float>(k) * e;
    total += e;
  }
  return weighted / total;
}

void ScanBranchReference(const BranchTensors& tensors, const ScanParams& params,
                         std::vector<CandidateBox>* candidates) {
  const BoxGeometry geometry = BoxGeometryOf(tensors.box);
  if (geometry.height <= 0 || geometry.width <= 0) return;
  const int bins = geometry.channels / 4;
  const float stride = static_cast<float>(params.input_height / geometry.height);
  const bool gate = tensors.has_score_sum && tensors.score_sum.data != nullptr;
  float values[kMaxBoxChannels];
  for (int row = 0; row < geometry.height; ++row) {
    for (int col = 0; col < geometry.width; ++col) {
      const int cell = row * geometry.width + col;
      if (gate && ReadElement(tensors.score_sum, cell) < params.conf_threshold) continue;
      float best = 0.0f;
      int best_class = -1;
      for (int j = 0; j < kClassCount; ++j) {
        const float s = ReadScore(tensors.scores, cell, j);
        if (s > params.conf_threshold && s > best) {
          best = s;
          best_class = j;
        }
      }
      if (best_class < 0) continue;
      float distances[4];
      for (int side = 0; side < 4; ++side) {
        for (int k = 0; k < bins; ++k) {
          values[k] =
              ReadElement(tensors.box, BoxIndex(tensors.box, geometry, cell, side * bins + k));
        }
        distances[side] = DecodeDistance(values, bins);
      }
      candidates->push_back(MakeCandidate(row, col, stride, distances, best, best_class));
    }
  }
}

void ScanBranch(const BranchTensors& tensors, const ScanParams& params, ScanScratch* scratch,
                std::vector<CandidateBox>* candidates) {
  // A bound on the tables kept, for callers that feed ever new quantisations.
  if (scratch->tables.size() > 32) scratch->tables.clear();
  const BranchContext context(tensors, params, scratch);
  const BoxGeometry& geometry = context.geometry;
  if (geometry.height <= 0 || geometry.width <= 0) return;
  const int cells = geometry.height * geometry.width;
  const ByteScoreDomain domain =
      MakeByteScoreDomain(tensors.scores, context.score_values, params.conf_threshold);
  if (domain.usable && !domain.any_passes) return;
  const bool gate = tensors.has_score_sum && tensors.score_sum.data != nullptr;

  if (!gate && !tensors.scores.nhwc) {
    if (domain.usable) {
      ChooseAllByRankNchw(context, domain, cells, scratch);
    } else {
      ChooseAllByValueNchw(context, cells, scratch);
    }
    for (int cell = 0; cell < cells; ++cell) {
      const int class_id = scratch->best_class[cell];
      if (class_id < 0) continue;
      const float score =
          domain.usable
              ? context.score_values.ByteValue(static_cast<std::uint8_t>(scratch->best_rank[cell]))
              : scratch->best_value[cell];
      context.Emit(cell, score, class_id, candidates);
    }
    return;
  }

  const auto visit = [&](int cell) {
    float score = 0.0f;
    const int class_id = domain.usable ? context.ChooseByRank(domain, cell, &score)
                                       : context.ChooseByValue(cell, &score);
    if (class_id >= 0) context.Emit(cell, score, class_id, candidates);
  };
  if (gate && IsEightBit(tensors.score_sum.type)) {
    // The gate is one table lookup per cell; nearly every cell stops here.
    bool passes[256];
    for (int byte = 0; byte < 256; ++byte) {
      passes[byte] =
          !(context.sum_values.ByteValue(static_cast<std::uint8_t>(byte)) < params.conf_threshold);
    }
    const std::uint8_t* sums = static_cast<const std::uint8_t*>(tensors.score_sum.data);
    for (int cell = 0; cell < cells; ++cell) {
      if (passes[sums[cell]]) visit(cell);
    }
    return;
  }
  for (int cell = 0; cell < cells; ++cell) {
    if (gate && !context.GatePasses(cell)) continue;
    visit(cell);
  }
}

}  // namespace internal
}  // namespace osmerel
