#include "detector/internal/tensor_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "detector/internal/detections.h"
#include "detector/internal/gate_scan.h"

namespace osmerel {
namespace internal {
namespace {

// Truncates to half precision; values too small for a normal half become 0.
std::uint16_t FloatToHalf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  if (exponent <= 0) return static_cast<std::uint16_t>(sign);
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7BFFu);
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) |
                                    ((bits >> 13) & 0x3FFu));
}

// One output tensor with storage, written with real values that are encoded
// by its element type.
class Tensor {
 public:
  Tensor(int type, bool nhwc, int d1, int d2, int d3, float scale = 1.0f, int zero_point = 0)
      : count_(static_cast<size_t>(d1) * d2 * d3) {
    view_.type = type;
    view_.nhwc = nhwc;
    view_.dims[0] = 1;
    view_.dims[1] = d1;
    view_.dims[2] = d2;
    view_.dims[3] = d3;
    view_.scale = scale;
    view_.zero_point = zero_point;
    bytes_.assign(count_ * 4, 0);
    for (size_t i = 0; i < count_; ++i) Set(i, 0.0f);
  }

  void Set(size_t index, float value) {
    switch (view_.type) {
      case kFloat32:
        std::memcpy(&bytes_[index * 4], &value, 4);
        break;
      case kFloat16: {
        const std::uint16_t half = FloatToHalf(value);
        std::memcpy(&bytes_[index * 2], &half, 2);
        break;
      }
      case kInt8:
      case kUint8: {
        const int low = view_.type == kInt8 ? -128 : 0;
        long q = std::lround(value / view_.scale) + view_.zero_point;
        q = std::max<long>(low, std::min<long>(low + 255, q));
        SetRaw(index, static_cast<int>(q));
        break;
      }
      default:
        break;
    }
  }
  void SetRaw(size_t index, int quantized) { bytes_[index] = static_cast<std::uint8_t>(quantized); }
  std::uint8_t* raw() { return bytes_.data(); }
  size_t count() const { return count_; }

  TensorView view() const {
    TensorView view = view_;
    view.data = bytes_.data();
    return view;
  }

 private:
  size_t count_;
  std::vector<std::uint8_t> bytes_;
  TensorView view_;
};

struct BranchShape {
  int grid = 4;
  int bins = 16;
  bool box_nhwc = false;
  bool score_nhwc = false;
  bool with_sum = false;
  int type = kFloat32;
  float scale = 1.0f;
  int zero_point = 0;
};

// The tensors of one branch with helpers that address them by cell.
class Branch {
 public:
  explicit Branch(const BranchShape& shape)
      : shape_(shape),
        box_(shape.type, shape.box_nhwc, shape.box_nhwc ? shape.grid : 4 * shape.bins, shape.grid,
             shape.box_nhwc ? 4 * shape.bins : shape.grid, shape.scale, shape.zero_point),
        scores_(shape.type, shape.score_nhwc, shape.score_nhwc ? shape.grid : kClassCount,
                shape.grid, shape.score_nhwc ? kClassCount : shape.grid, shape.scale,
                shape.zero_point),
        sum_(shape.type, false, 1, shape.grid, shape.grid, shape.scale, shape.zero_point) {}

  int cells() const { return shape_.grid * shape_.grid; }
  size_t ScoreIndex(int cell, int j) const {
    return shape_.score_nhwc ? static_cast<size_t>(cell) * kClassCount + j
                             : cell + static_cast<size_t>(j) * cells();
  }
  size_t BoxIndex(int cell, int channel) const {
    return shape_.box_nhwc ? static_cast<size_t>(cell) * 4 * shape_.bins + channel
                           : static_cast<size_t>(channel) * cells() + cell;
  }
  void SetScore(int cell, int j, float value) { scores_.Set(ScoreIndex(cell, j), value); }
  void SetSum(int cell, float value) { sum_.Set(cell, value); }
  void SetBin(int cell, int side, int k, float value) {
    box_.Set(BoxIndex(cell, side * shape_.bins + k), value);
  }
  // Puts each side's whole weight on one bin, so that it decodes exactly.
  void SetDistances(int cell, const int distances[4], float high, float low) {
    for (int side = 0; side < 4; ++side) {
      for (int k = 0; k < shape_.bins; ++k)
        SetBin(cell, side, k, k == distances[side] ? high : low);
    }
  }
  Tensor& box() { return box_; }
  Tensor& scores() { return scores_; }
  Tensor& sum() { return sum_; }

  BranchTensors tensors() const {
    BranchTensors t;
    t.box = box_.view();
    t.scores = scores_.view();
    t.has_score_sum = shape_.with_sum;
    if (shape_.with_sum) t.score_sum = sum_.view();
    return t;
  }

 private:
  BranchShape shape_;
  Tensor box_;
  Tensor scores_;
  Tensor sum_;
};

bool SameCandidates(const std::vector<CandidateBox>& a, const std::vector<CandidateBox>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i].x, &b[i].x, sizeof(float) * 5) != 0 || a[i].class_id != b[i].class_id) {
      return false;
    }
  }
  return true;
}

// Runs both scans, insists that they agree, and returns the candidates.
std::vector<CandidateBox> Scan(const Branch& branch, int input_height) {
  const ScanParams params{input_height, 0.25f};
  std::vector<CandidateBox> reference, fast;
  ScanBranchReference(branch.tensors(), params, &reference);
  ScanScratch scratch;
  ScanBranch(branch.tensors(), params, &scratch, &fast);
  EXPECT_TRUE(SameCandidates(reference, fast));
  return fast;
}

TEST(TensorValues, ElementTypes) {
  struct Case {
    int type;
    std::uint8_t raw[4];
    float scale;
    int zero_point;
    float expected;
  };
  float one = 1.0f;
  Case fp32{kFloat32, {}, 1.0f, 0, 1.0f};
  std::memcpy(fp32.raw, &one, 4);
  const std::uint16_t minus_two = 0xC000;
  Case fp16{kFloat16, {}, 1.0f, 0, -2.0f};
  std::memcpy(fp16.raw, &minus_two, 2);
  const Case cases[] = {
      fp32,
      fp16,
      {kInt8, {0xF6}, 0.5f, -10, 0.0f},   // q = -10 equals the zero point
      {kInt8, {0x80}, 0.25f, 2, -32.5f},  // (-128 - 2) * 0.25
      {kUint8, {200}, 0.1f, 100, 10.0f},
      {kUint8, {0}, 2.0f, 3, -6.0f},
      {4, {0x7F, 0x7F, 0x7F, 0x7F}, 1.0f, 0, 0.0f},  // INT16: not read
      {11, {0x7F, 0x7F, 0x7F, 0x7F}, 1.0f, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    TensorView view;
    view.type = c.type;
    view.data = c.raw;
    view.scale = c.scale;
    view.zero_point = c.zero_point;
    EXPECT_FLOAT_EQ(ReadElement(view, 0), c.expected);
  }
}

TEST(TensorValues, HalfPrecision) {
  struct Case {
    std::uint16_t half;
    float expected;
  };
  const Case cases[] = {
      {0x3C00, 1.0f},
      {0xC000, -2.0f},
      {0x7BFF, 65504.0f},
      {0x0001, std::ldexp(1.0f, -24)},
      {0x03FF, std::ldexp(1023.0f, -24)},
      {0x3555, 0.333251953125f},
      {0x8000, -0.0f},
      {0x7C00, INFINITY},
  };
  for (const Case& c : cases) EXPECT_EQ(HalfToFloat(c.half), c.expected) << std::hex << c.half;
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
}

TEST(TensorValues, ScoreAddressingFollowsTheClassTensorLayout) {
  Tensor nhwc(kFloat32, true, 2, 3, kClassCount);
  Tensor nchw(kFloat32, false, kClassCount, 2, 3);
  nhwc.Set(4 * kClassCount + 7, 0.5f);
  nchw.Set(4 + 7 * 6, 0.5f);
  EXPECT_EQ(ReadScore(nhwc.view(), 4, 7), 0.5f);
  EXPECT_EQ(ReadScore(nchw.view(), 4, 7), 0.5f);
  EXPECT_EQ(ReadScore(nchw.view(), 7, 4), 0.0f);
}

TEST(DistanceDecoding, ExpectedBinIndex) {
  float flat[16];
  std::fill(flat, flat + 16, 3.0f);
  EXPECT_FLOAT_EQ(DecodeDistance(flat, 16), 7.5f);
  float peaked[16];
  std::fill(peaked, peaked + 16, -50.0f);
  peaked[11] = 60.0f;
  EXPECT_EQ(DecodeDistance(peaked, 16), 11.0f);
  // Two equal peaks share the weight.
  peaked[3] = 60.0f;
  EXPECT_FLOAT_EQ(DecodeDistance(peaked, 16), 7.0f);
  // Very negative values do not collapse the maximum to zero.
  float low[4] = {-1e30f, -1e30f, -1e30f, -1e30f};
  EXPECT_FLOAT_EQ(DecodeDistance(low, 4), 1.5f);
}

TEST(BranchScan, CandidateGeometryFromCellAndStride) {
  BranchShape shape;
  shape.grid = 80;
  Branch branch(shape);
  const int zero[4] = {0, 0, 0, 0};
  const int one[4] = {1, 1, 1, 1};
  const int mixed[4] = {2, 3, 4, 5};
  branch.SetDistances(0, zero, 0.0f, -200.0f);
  branch.SetScore(0, 0, 0.9f);
  branch.SetDistances(1, one, 0.0f, -200.0f);
  branch.SetScore(1, 5, 0.8f);
  const int cell = 10 * 80 + 20;
  branch.SetDistances(cell, mixed, 0.0f, -200.0f);
  branch.SetScore(cell, 79, 0.7f);
  const std::vector<CandidateBox> found = Scan(branch, 640);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].x, 4.0f);
  EXPECT_EQ(found[0].y, 4.0f);
  EXPECT_EQ(found[0].width, 0.0f);
  EXPECT_EQ(found[0].height, 0.0f);
  EXPECT_EQ(found[0].class_id, 0);
  EXPECT_EQ(found[0].score, 0.9f);
  EXPECT_EQ(found[1].x, 4.0f);  // column 1, one cell to the left: (1 - 1 + 0.5) * 8
  EXPECT_EQ(found[1].y, -4.0f);
  EXPECT_EQ(found[1].width, 16.0f);
  EXPECT_EQ(found[1].height, 16.0f);
  EXPECT_EQ(found[1].class_id, 5);
  EXPECT_EQ(found[2].x, (20 - 2 + 0.5f) * 8);
  EXPECT_EQ(found[2].y, (10 - 3 + 0.5f) * 8);
  EXPECT_EQ(found[2].width, (4 + 2) * 8.0f);
  EXPECT_EQ(found[2].height, (5 + 3) * 8.0f);
  EXPECT_EQ(found[2].class_id, 79);
}

TEST(BranchScan, ClassChoice) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> scores;
    int expected_class;  // -1: no candidate
  };
  const Case cases[] = {
      {"exactly the threshold is not enough", {{3, 0.25f}}, -1},
      {"just above the threshold", {{3, 0.2500001f}}, 3},
      {"highest wins", {{1, 0.4f}, {7, 0.6f}, {9, 0.5f}}, 7},
      {"ties keep the lower class", {{40, 0.75f}, {12, 0.75f}, {60, 0.75f}}, 12},
      {"negative scores never win", {{0, -0.9f}}, -1},
  };
  for (const bool nhwc : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (nhwc ? " (NHWC)" : " (NCHW)"));
      BranchShape shape;
      shape.score_nhwc = nhwc;
      Branch branch(shape);
      for (const auto& [class_id, score] : c.scores) branch.SetScore(5, class_id, score);
      const std::vector<CandidateBox> found = Scan(branch, 32);
      if (c.expected_class < 0) {
        EXPECT_TRUE(found.empty());
      } else {
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].class_id, c.expected_class);
      }
    }
  }
}

TEST(BranchScan, ScoreSumGateSkipsCells) {
  for (const int type : {kFloat32, kInt8}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    BranchShape shape;
    shape.with_sum = true;
    shape.type = type;
    shape.scale = type == kInt8 ? 1.0f / 128 : 1.0f;
    Branch branch(shape);
    for (int cell : {1, 2, 3}) branch.SetScore(cell, 4, 0.9f);
    branch.SetSum(1, 0.2f);   // below: skipped despite its class score
    branch.SetSum(2, 0.25f);  // equal: passes
    branch.SetSum(3, 1.5f);
    branch.SetSum(6, 0.9f);  // passes the gate, but no class passes
    const std::vector<CandidateBox> found = Scan(branch, 32);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].x, (2 - 7.5f + 0.5f) * 8);  // cell 2, flat distributions
    EXPECT_EQ(found[1].x, (3 - 7.5f + 0.5f) * 8);
  }
}

TEST(BranchScan, QuantisedScoreAtZeroPointIsZero) {
  BranchShape shape;
  shape.type = kInt8;
  shape.scale = 0.01f;
  shape.zero_point = 37;
  Branch branch(shape);
  for (int cell = 0; cell < branch.cells(); ++cell) {
    for (int j = 0; j < kClassCount; ++j) branch.scores().SetRaw(branch.ScoreIndex(cell, j), 37);
  }
  EXPECT_TRUE(Scan(branch, 32).empty());
  branch.scores().SetRaw(branch.ScoreIndex(9, 2), 37 + 26);  // 0.26
  const std::vector<CandidateBox> found = Scan(branch, 32);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FLOAT_EQ(found[0].score, 0.26f);
}

TEST(BranchScan, EachTensorIsReadInItsOwnLayout) {
  for (const bool box_nhwc : {false, true}) {
    for (const bool score_nhwc : {false, true}) {
      SCOPED_TRACE(testing::Message() << "box " << (box_nhwc ? "NHWC" : "NCHW") << ", scores "
                                      << (score_nhwc ? "NHWC" : "NCHW"));
      BranchShape shape;
      shape.grid = 6;
      shape.box_nhwc = box_nhwc;
      shape.score_nhwc = score_nhwc;
      Branch branch(shape);
      const int cell = 2 * 6 + 4;
      const int distances[4] = {1, 2, 3, 4};
      branch.SetDistances(cell, distances, 10.0f, -200.0f);
      branch.SetScore(cell, 33, 0.5f);
      const std::vector<CandidateBox> found = Scan(branch, 48);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].class_id, 33);
      EXPECT_EQ(found[0].x, (4 - 1 + 0.5f) * 8);
      EXPECT_EQ(found[0].y, (2 - 2 + 0.5f) * 8);
      EXPECT_EQ(found[0].width, (3 + 1) * 8.0f);
      EXPECT_EQ(found[0].height, (4 + 2) * 8.0f);
    }
  }
}

TEST(BranchScan, UnreadableTypesAndEmptyGridsYieldNothing) {
  BranchShape shape;
  Branch branch(shape);
  branch.SetScore(0, 0, 0.9f);
  BranchTensors tensors = branch.tensors();
  tensors.scores.type = 6;  // INT32
  std::vector<CandidateBox> found;
  ScanScratch scratch;
  ScanBranch(tensors, {32, 0.25f}, &scratch, &found);
  ScanBranchReference(tensors, {32, 0.25f}, &found);
  EXPECT_TRUE(found.empty());
  tensors = branch.tensors();
  tensors.box.dims[2] = 0;
  ScanBranch(tensors, {32, 0.25f}, &scratch, &found);
  ScanBranchReference(tensors, {32, 0.25f}, &found);
  EXPECT_TRUE(found.empty());
}

// The fast scan against the reference over every layout, element type and
// gate combination, with quantisations that do and do not allow deciding in
// the 8-bit domain.
TEST(BranchScan, FastScanMatchesReferenceEverywhere) {
  struct Quantisation {
    int type;
    float scale;
    int zero_point;
  };
  const Quantisation quantisations[] = {
      {kFloat32, 1.0f, 0},  {kFloat16, 1.0f, 0},     {kInt8, 1.0f / 255, -128},
      {kInt8, 0.0453f, 12}, {kUint8, 1.0f / 255, 0}, {kUint8, 0.11f, 140},
      {kInt8, -0.02f, 0},   {kUint8, 0.0f, 5},
  };
  std::mt19937 random(11);
  std::uniform_real_distribution<float> low_score(-1.0f, 0.2f);
  std::uniform_real_distribution<float> high_score(0.2f, 1.2f);
  std::uniform_real_distribution<float> bin_value(-6.0f, 6.0f);
  std::uniform_int_distribution<int> any_class(0, kClassCount - 1);
  for (const Quantisation& q : quantisations) {
    for (int layout = 0; layout < 8; ++layout) {
      BranchShape shape;
      shape.grid = 7;
      shape.type = q.type;
      shape.scale = q.scale;
      shape.zero_point = q.zero_point;
      shape.box_nhwc = layout & 1;
      shape.score_nhwc = layout & 2;
      shape.with_sum = layout & 4;
      Branch branch(shape);
      for (size_t i = 0; i < branch.box().count(); ++i) branch.box().Set(i, bin_value(random));
      for (int cell = 0; cell < branch.cells(); ++cell) {
        const bool hot = random() % 4 == 0;
        for (int j = 0; j < kClassCount; ++j) branch.SetScore(cell, j, low_score(random));
        if (hot) {
          const float top = high_score(random);
          branch.SetScore(cell, any_class(random), top);
          if (random() % 2) branch.SetScore(cell, any_class(random), top);  // a tie
        }
        branch.SetSum(cell, random() % 3 ? high_score(random) : low_score(random));
      }
      if (q.type == kInt8 || q.type == kUint8) {
        // Raw bytes too, so that every code occurs.
        for (int cell = 0; cell < branch.cells(); cell += 3) {
          branch.scores().SetRaw(branch.ScoreIndex(cell, any_class(random)), random() & 0xFF);
        }
      }
      SCOPED_TRACE(testing::Message()
                   << "type " << q.type << " scale " << q.scale << " layout " << layout);
      const std::vector<CandidateBox> found = Scan(branch, 56);
      // A zero scale reads every score as 0; the rest must find the hot cells.
      if (q.scale != 0.0f) {
        EXPECT_FALSE(found.empty());
      }
    }
  }
}

// Every vector kernel finds the cells the portable one finds, across block
// tails, both code types and the extreme gates.
TEST(GateScan, VectorKernelsMatchPortable) {
  std::mt19937 random(5);
  std::vector<std::uint8_t> codes(300);
  for (auto& code : codes) code = static_cast<std::uint8_t>(random());
  for (InstructionSet kernel : {InstructionSet::kAvx2, InstructionSet::kNeon}) {
    if (!InstructionSetSupported(kernel)) continue;
    for (int count : {0, 1, 15, 16, 17, 31, 32, 33, 64, 300}) {
      for (std::uint8_t flip : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
        for (int gate : {0, 1, 127, 128, 200, 255}) {
          SCOPED_TRACE(testing::Message() << "kernel " << InstructionSetName(kernel) << " count "
                                          << count << " flip " << int{flip} << " gate " << gate);
          std::vector<int> expected, found;
          CollectGatedCells(InstructionSet::kPortable, codes.data(), count, flip,
                            static_cast<std::uint8_t>(gate), &expected);
          CollectGatedCells(kernel, codes.data(), count, flip, static_cast<std::uint8_t>(gate),
                            &found);
          EXPECT_EQ(found, expected);
        }
      }
    }
  }
  std::vector<int> all;
  CollectGatedCells(InstructionSet::kPortable, codes.data(), 40, 0x80, 0, &all);
  EXPECT_EQ(all.size(), 40u);
}

// ---- suppression and conversion to detections ----

CandidateBox Box(float x, float y, float w, float h, float score = 0.5f, int class_id = 0) {
  CandidateBox box;
  box.x = x;
  box.y = y;
  box.width = w;
  box.height = h;
  box.score = score;
  box.class_id = class_id;
  return box;
}

TEST(IoU, Overlaps) {
  struct Case {
    const char* name;
    CandidateBox a, b;
    float expected;
  };
  const Case cases[] = {
      {"identical", Box(3, 4, 10, 20), Box(3, 4, 10, 20), 1.0f},
      {"touching at an edge", Box(0, 0, 10, 10), Box(10, 0, 10, 10), 0.0f},
      {"apart", Box(0, 0, 10, 10), Box(30, 30, 5, 5), 0.0f},
      {"half", Box(0, 0, 2, 1), Box(0, 0, 1, 1), 0.5f},
      {"9 over 20", Box(0, 0, 3, 3), Box(0, 0, 4, 5), 0.45f},
      {"degenerate pair", Box(5, 5, 0, 0), Box(5, 5, 0, 0), 0.0f},
      {"negative size", Box(5, 5, -3, -3), Box(0, 0, 10, 10), 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IoU(c.a, c.b), c.expected);
    EXPECT_EQ(IoU(c.b, c.a), c.expected);
  }
}

TEST(Nms, KeepsTheRightBoxes) {
  struct Case {
    const char* name;
    std::vector<CandidateBox> input;
    std::vector<float> kept_scores;  // in output order
  };
  const Case cases[] = {
      {"IoU 0.5 suppresses the lower", {Box(0, 0, 1, 1, 0.6f), Box(0, 0, 2, 1, 0.9f)}, {0.9f}},
      {"IoU exactly 0.45 keeps both", {Box(0, 0, 3, 3, 0.6f), Box(0, 0, 4, 5, 0.9f)}, {0.9f, 0.6f}},
      {"other classes never suppress",
       {Box(0, 0, 4, 4, 0.9f, 1), Box(0, 0, 4, 4, 0.8f, 2)},
       {0.9f, 0.8f}},
      // B overlaps A and goes; C overlaps only B, which was not kept.
      {"suppressed boxes do not suppress",
       {Box(6, 0, 10, 10, 0.7f), Box(0, 0, 10, 10, 0.9f), Box(3, 0, 10, 10, 0.8f)},
       {0.9f, 0.7f}},
      {"sorted by score",
       {Box(0, 0, 1, 1, 0.3f), Box(5, 5, 1, 1, 0.8f), Box(9, 9, 1, 1, 0.5f)},
       {0.8f, 0.5f, 0.3f}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CandidateBox> boxes = c.input;
    ApplyNms(0.45f, &boxes);
    std::vector<float> scores;
    for (const CandidateBox& box : boxes) scores.push_back(box.score);
    EXPECT_EQ(scores, c.kept_scores);
  }
}

TEST(Detections, MappedBackThroughTheLetterbox) {
  LetterboxInfo letterbox;
  letterbox.scale = 0.5f;
  letterbox.pad_x = 0;
  letterbox.pad_y = 80;
  struct Case {
    const char* name;
    CandidateBox candidate;
    bool kept;
    int x, y, width, height;
  };
  const Case cases[] = {
      {"inside", Box(10, 100, 20, 30), true, 20, 40, 40, 60},
      {"in the top padding", Box(10, 10, 20, 30), false, 0, 0, 0, 0},
      {"clamped at the right edge", Box(630, 100, 40, 10), true, 1260, 40, 20, 20},
      {"clamped at the left edge", Box(-8, 100, 10, 10), true, 0, 40, 4, 20},
      {"mapped width 1 is dropped", Box(10, 100, 0.5f, 30), false, 0, 0, 0, 0},
      {"mapped width 2 is kept", Box(10, 100, 1, 30), true, 20, 40, 2, 60},
      {"not a number", Box(NAN, 100, 20, 30), false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DetectionBox> detections(3);  // stale entries are replaced
    ConvertToDetections({c.candidate}, letterbox, 640, 640, &detections);
    if (!c.kept) {
      EXPECT_TRUE(detections.empty());
      continue;
    }
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_EQ(detections[0].x, c.x);
    EXPECT_EQ(detections[0].y, c.y);
    EXPECT_EQ(detections[0].width, c.width);
    EXPECT_EQ(detections[0].height, c.height);
  }
}

TEST(Detections, LabelsScoresAndOrder) {
  LetterboxInfo identity;
  std::vector<DetectionBox> detections;
  ConvertToDetections(
      {Box(0, 0, 10, 10, 0.9f, 0), Box(0, 0, 10, 10, 0.8f, 79), Box(0, 0, 10, 10, 0.7f, 9),
       Box(0, 0, 10, 10, 0.6f, 80), Box(0, 0, 10, 10, 0.5f, -1)},
      identity, 640, 640, &detections);
  ASSERT_EQ(detections.size(), 5u);
  const char* labels[] = {"person", "toothbrush", "traffic light", "unknown", "unknown"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(detections[i].label, labels[i]);
  EXPECT_EQ(detections[3].class_id, 80);
  EXPECT_EQ(detections[1].score, 0.8f);
  EXPECT_STREQ(CocoLabel(60), "dining table");
  ConvertToDetections({}, identity, 640, 640, &detections);
  EXPECT_TRUE(detections.empty());
}

}  // namespace
}  // namespace internal
}  // namespace osmerel
