/*
 * Checks the emulated RKNN runtime through its public C calls, from loading a model to fetching
 * outputs, and checks the faults that can be armed in it. Most picture tests take one path: draw
 * solid rectangles, set them as input, run, fetch the output tensors, decode boxes with a decoder
 * written here, and compare with what was drawn. Set, run, fetch and release must come in that
 * order for each context. Contexts keep their own buffers, while armed faults and live counts are
 * shared by the process, so the fixture clears faults around each test and counts are compared
 * with a starting value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/rknn/distance_encoding.h"
#include "platform/emulated/rknn/model_file.h"
#include "platform/emulated/rknn/model_presets.h"
#include "platform/emulated/rknn/npu_cores.h"
#include "platform/emulated/rknn/runtime_diagnostics.h"
#include "platform/rknn.h"
#include "system/process_memory.h"

namespace {

// Width and height of the square input picture. The grids follow from it: strides 8, 16 and 32
// give 80, 40 and 20 cells per side.
constexpr int kSide = 640;

// Uses EXPECT rather than ASSERT because ASSERT returns without a value and so can't be used in a
// function that returns one. A failed build is reported, and the caller still gets the partly
// filled description.
rkemu::ModelDescription Describe(const rkemu::Yolov8Layout& layout = {}) {
  rkemu::ModelDescription model;
  std::string error;
  EXPECT_TRUE(rkemu::BuildYolov8Model("yolov8n", layout, &model, &error)) << error;
  model.backbone_mmacs = 1;  // keeps runs fast; the work itself is not under test here
  return model;
}

// The default layout gives nine outputs: box, class and score-sum tensors for three branches, in
// NCHW and INT8.
std::vector<uint8_t> ModelBytes(const rkemu::Yolov8Layout& layout = {}) {
  return rkemu::SerializeModel(Describe(layout));
}

// Owns one runtime context for a test.
class Session {
 public:
  // Doesn't assert on the result, so a test can examine a failed init through init_result(). The
  // bytes are moved into the member first because the pointer handed to rknn_init must point at
  // storage this object owns.
  explicit Session(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    ret_ = rknn_init(&ctx_, bytes_.data(), static_cast<uint32_t>(bytes_.size()), 0, nullptr);
  }
  // A duplicate of `original`'s context.
  explicit Session(rknn_context original) { ret_ = rknn_dup_context(&original, &ctx_); }
  // A failed init or duplication leaves the handle at 0, and there is then nothing to destroy. The
  // body runs before the members are destroyed, so the model bytes are still alive while the
  // context is torn down.
  ~Session() {
    if (ctx_ != 0) rknn_destroy(ctx_);
  }
  // A copy would hold the same handle, and both destructors would then destroy it.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  int init_result() const { return ret_; }
  rknn_context ctx() const { return ctx_; }
  uint32_t OutputCount() const {
    rknn_input_output_num num{};
    EXPECT_EQ(rknn_query(ctx_, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), RKNN_SUCC);
    return num.n_output;
  }
  // The index is an input field of the query: it must be set before the call, which fills in the
  // rest of the same struct.
  rknn_tensor_attr OutputAttr(uint32_t index) const {
    rknn_tensor_attr attr{};
    attr.index = index;
    EXPECT_EQ(rknn_query(ctx_, RKNN_QUERY_OUTPUT_ATTR, &attr, sizeof attr), RKNN_SUCC);
    return attr;
  }

 private:
  std::vector<uint8_t> bytes_;
  rknn_context ctx_ = 0;
  int ret_ = 0;
};

// A solid rectangle in pixels, its colour, and the class the model should report for it. Shapes
// that should yield no object carry class -1 and are left out of the expected list.
struct Rect {
  int x, y, w, h;
  uint8_t r, g, b;
  int class_id;
};

// No edge of these three lies on a multiple of its branch's stride, so the decoder has to recover
// fractions of a cell. The top of kRed, for example, is 121; its middle falls in cell row 17,
// whose centre is at 17.5 * 8 = 140, so the distance is 19 / 8 = 2.375 cells.
const Rect kRed{100, 121, 40, 30, 255, 0, 0, 0};     // small: the stride-8 branch
const Rect kBlue{403, 411, 90, 71, 0, 0, 255, 16};   // medium: stride 16
const Rect kGreen{231, 205, 151, 93, 0, 255, 0, 2};  // large: stride 32

// Interleaved RGB on a uniform grey of 114. Later rectangles paint over earlier ones, and an empty
// list gives a picture with no objects. Nothing is clipped, so rectangles must lie inside the
// 640x640 picture.
std::vector<uint8_t> Picture(const std::vector<Rect>& rects) {
  std::vector<uint8_t> rgb(kSide * kSide * 3, 114);
  for (const Rect& r : rects) {
    for (int y = r.y; y < r.y + r.h; ++y) {
      for (int x = r.x; x < r.x + r.w; ++x) {
        uint8_t* px = &rgb[(static_cast<size_t>(y) * kSide + x) * 3];
        px[0] = r.r;
        px[1] = r.g;
        px[2] = r.b;
      }
    }
  }
  return rgb;
}

// The picture is taken by non-const reference because the buffer field of rknn_input is a plain
// void pointer. The size is in bytes, 640 * 640 * 3 = 1228800, and is the same for both layouts;
// with NCHW the caller must already have arranged the data in planes.
int SetPicture(rknn_context ctx, std::vector<uint8_t>& rgb,
               rknn_tensor_format fmt = RKNN_TENSOR_NHWC) {
  rknn_input input{};
  input.index = 0;
  input.buf = rgb.data();
  input.size = static_cast<uint32_t>(rgb.size());
  input.type = RKNN_TENSOR_UINT8;
  input.fmt = fmt;
  return rknn_inputs_set(ctx, 1, &input);
}

// ---- a plain reference decoder, independent of the runtime's own code ----

float Half(uint16_t h) {
  // Splits the half into 5 exponent bits and 10 mantissa bits. Exponent 0 means a subnormal
  // without the implicit leading 1, so the mantissa counts steps of 2^-24. Otherwise 1024 restores
  // that leading 1 and the bias of 15 plus the 10 mantissa bits give the 25. For 0xC100 the
  // exponent is 16 and the mantissa 256: 1280 * 2^-9 = 2.5, negated by the sign bit.
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  const float magnitude = exponent == 0
                              ? std::ldexp(static_cast<float>(mantissa), -24)
                              : std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  return (h & 0x8000) ? -magnitude : magnitude;
}

// Reads element i as a real number. When the runtime was asked for floats, the buffer holds floats
// whatever type the attributes name, so that case has to come first. Otherwise 8-bit values are
// dequantised as (raw - zp) * scale: with zp -128 and scale 0.0035, a raw -28 is 100 * 0.0035 =
// 0.35.
float Element(const rknn_tensor_attr& attr, const void* data, size_t i, bool is_float) {
  if (is_float) return static_cast<const float*>(data)[i];
  switch (attr.type) {
    case RKNN_TENSOR_FLOAT32:
      return static_cast<const float*>(data)[i];
    case RKNN_TENSOR_FLOAT16:
      return Half(static_cast<const uint16_t*>(data)[i]);
    case RKNN_TENSOR_INT8:
      return static_cast<float>(static_cast<const int8_t*>(data)[i] - attr.zp) * attr.scale;
    case RKNN_TENSOR_UINT8:
      return static_cast<float>(static_cast<const uint8_t*>(data)[i] - attr.zp) * attr.scale;
    default:
      ADD_FAILURE() << "unexpected type " << attr.type;
      return 0;
  }
}

// (channel, cell) of a tensor by its own layout.
float At(const rknn_tensor_attr& attr, const void* data, int channel, int cell, bool is_float) {
  // The same four dims mean different things in the two layouts: NCHW is {1, C, H, W} and NHWC is
  // {1, H, W, C}. In a 64-channel 80x80 tensor, channel 16 of cell 5 is element 16 * 6400 + 5 =
  // 102405 in NCHW, but 5 * 64 + 16 = 336 in NHWC.
  const bool nhwc = attr.fmt == RKNN_TENSOR_NHWC;
  const int channels = nhwc ? attr.dims[3] : attr.dims[1];
  const int cells = nhwc ? attr.dims[1] * attr.dims[2] : attr.dims[2] * attr.dims[3];
  return Element(attr, data, nhwc ? cell * channels + channel : channel * cells + cell, is_float);
}

// A decoded box given by its edges in input pixels, where Rect holds a corner and a size.
struct Found {
  float left, top, right, bottom, score;
  int class_id;
};

// Distance from the cell centre to one edge, in cells: the mean of bins 0 to 15 weighted by the
// softmax of their logits. Sides 0 to 3 are left, top, right and bottom, each with 16 channels in
// a row. Equal weight on bins 2 and 3 alone gives 2.5. The largest logit is subtracted before exp,
// which leaves the ratio unchanged and keeps each term at 1 or below, so nothing overflows.
float Distance(const rknn_tensor_attr& box, const void* data, int side, int cell, bool is_float) {
  float values[16], top = -1e30f;
  for (int k = 0; k < 16; ++k)
    top = std::max(top, values[k] = At(box, data, side * 16 + k, cell, is_float));
  float sum = 0, weighted = 0;
  for (int k = 0; k < 16; ++k) {
    sum += std::exp(values[k] - top);
    weighted += static_cast<float>(k) * std::exp(values[k] - top);
  }
  return weighted / sum;
}

// Intersection over union. The widths are clamped at 0 so that boxes apart on both axes don't
// yield a positive product of two negatives. Two 10x10 boxes shifted by 5 along one axis share 50
// of 150, about 0.33.
float Overlap(const Found& a, const Found& b) {
  const float w = std::max(0.f, std::min(a.right, b.right) - std::max(a.left, b.left));
  const float h = std::max(0.f, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
  const float inter = w * h;
  return inter / ((a.right - a.left) * (a.bottom - a.top) +
                  (b.right - b.left) * (b.bottom - b.top) - inter);
}

// Every cell whose best class passes 0.25 (and whose score sum does, when
// there is one) becomes a box; the best box per overlapping group is kept.
std::vector<Found> Decode(const std::vector<rknn_tensor_attr>& attrs, const rknn_output* outs,
                          bool is_float) {
  // Either 2 (box, class) or 3 (box, class, score sum). The attributes must be in output order, so
  // branch b starts at b * per_branch.
  const int per_branch = static_cast<int>(attrs.size()) / 3;
  std::vector<Found> all;
  for (int b = 0; b < 3; ++b) {
    const rknn_tensor_attr& box = attrs[b * per_branch];
    const rknn_tensor_attr& cls = attrs[b * per_branch + 1];
    const bool nhwc = box.fmt == RKNN_TENSOR_NHWC;
    const int grid_h = nhwc ? box.dims[1] : box.dims[2];
    const int grid_w = nhwc ? box.dims[2] : box.dims[3];
    // The stride isn't among the attributes; it follows from the grid, as 640 / 80 = 8. This
    // relies on a square input and a grid side that divides it.
    const float stride = static_cast<float>(kSide / grid_h);
    for (int cell = 0; cell < grid_h * grid_w; ++cell) {
      if (per_branch == 3 && At(attrs[b * 3 + 2], outs[b * 3 + 2].buf, 0, cell, is_float) < 0.25f)
        continue;
      int best = -1;
      // Starting at the threshold lets one comparison do two jobs: a class must exceed 0.25 to be
      // chosen at all, and must exceed the best so far to replace it. The lower class index wins a
      // tie, and best stays -1 when no class passes.
      float score = 0.25f;
      for (int c = 0; c < 80; ++c) {
        const float s = At(cls, outs[b * per_branch + 1].buf, c, cell, is_float);
        if (s > score) score = s, best = c;
      }
      if (best < 0) continue;
      const void* data = outs[b * per_branch].buf;
      // Boxes are measured from the middle of the cell, hence the half. Cell 85 of an 80-wide grid
      // is column 5, row 1, and at stride 8 its centre is (44, 12).
      const float cx = (static_cast<float>(cell % grid_w) + 0.5f) * static_cast<float>(stride);
      const float cy = (static_cast<float>(cell / grid_w) + 0.5f) * static_cast<float>(stride);
      all.push_back({cx - Distance(box, data, 0, cell, is_float) * stride,
                     cy - Distance(box, data, 1, cell, is_float) * stride,
                     cx + Distance(box, data, 2, cell, is_float) * stride,
                     cy + Distance(box, data, 3, cell, is_float) * stride, score, best});
    }
  }
  // Best score first, so that the loop below meets the strongest box of each group before the ones
  // it covers. A stable sort keeps equal scores in cell order, which makes the result repeatable.
  std::stable_sort(all.begin(), all.end(),
                   [](const Found& a, const Found& b) { return a.score > b.score; });
  std::vector<Found> kept;
  for (const Found& f : all) {
    bool covered = false;
    // Boxes suppress one another within a class only, so overlapping objects of different classes
    // both survive.
    for (const Found& k : kept)
      covered = covered || (k.class_id == f.class_id && Overlap(k, f) > 0.5f);
    if (!covered) kept.push_back(f);
  }
  return kept;
}

// Runs the model on `rgb` and decodes what it gives back.
std::vector<Found> RunAndDecode(const Session& session, std::vector<uint8_t>& rgb,
                                bool want_float) {
  // EXPECT is used throughout because the function returns a value. After a failure it carries on,
  // so one broken call can lead to further reported failures.
  EXPECT_EQ(SetPicture(session.ctx(), rgb), RKNN_SUCC);
  EXPECT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  const uint32_t n = session.OutputCount();
  std::vector<rknn_tensor_attr> attrs;
  std::vector<rknn_output> outs(n);
  for (uint32_t i = 0; i < n; ++i) {
    attrs.push_back(session.OutputAttr(i));
    outs[i].index = i;
    outs[i].want_float = want_float;
  }
  EXPECT_EQ(rknn_outputs_get(session.ctx(), n, outs.data(), nullptr), RKNN_SUCC);
  // Raw outputs keep the tensor's own element size: 4 bytes for FP32, 2 for FP16, 1 for the 8-bit
  // types. A float request makes it 4 in each case. For the default box_p3 that is 409600 bytes
  // raw and 1638400 as float.
  for (uint32_t i = 0; i < n; ++i) {
    const size_t element = want_float ? 4
                                      : (attrs[i].type == RKNN_TENSOR_FLOAT32   ? 4
                                         : attrs[i].type == RKNN_TENSOR_FLOAT16 ? 2
                                                                                : 1);
    EXPECT_EQ(outs[i].size, attrs[i].n_elems * element) << "output " << i;
  }
  // Decoding has to come before the release, which takes away the buffers the output structs point
  // to. The returned boxes hold copies of the numbers and don't depend on them.
  std::vector<Found> found = Decode(attrs, outs.data(), want_float);
  EXPECT_EQ(rknn_outputs_release(session.ctx(), n, outs.data()), RKNN_SUCC);
  return found;
}

// The order of the found boxes doesn't matter. Comparing the counts first is what catches extra
// boxes, since the search below looks only for the expected ones. ASSERT leaves this helper but
// not the test that called it.
void ExpectObjects(const std::vector<Found>& found, const std::vector<Rect>& rects) {
  ASSERT_EQ(found.size(), rects.size());
  for (const Rect& r : rects) {
    const auto match = std::find_if(found.begin(), found.end(), [&](const Found& f) {
      // Half a pixel: an edge off by one pixel is a fault, not rounding.
      const auto near = [](float edge, int pixel) {
        return std::fabs(edge - static_cast<float>(pixel)) <= 0.5f;
      };
      return f.class_id == r.class_id && near(f.left, r.x) && near(f.top, r.y) &&
             near(f.right, r.x + r.w) && near(f.bottom, r.y + r.h);
    });
    EXPECT_NE(match, found.end()) << "class " << r.class_id << " at " << r.x << "," << r.y << " "
                                  << r.w << "x" << r.h;
  }
}

// Faults are process-wide, so they are cleared on both sides: before, in case something was left
// armed, and after, so that a test that stops early can't affect the next.
class EmulatedRknnTest : public ::testing::Test {
 protected:
  void SetUp() override { rkemu::ClearFaults(); }
  void TearDown() override { rkemu::ClearFaults(); }
};

// ---- the synthetic head, decoded back, per layout ----

struct LayoutCase {
  const char* name;
  uint32_t per_branch;
  rknn_tensor_format fmt;
  rknn_tensor_type type;
  bool want_float;
};

// GoogleTest finds this overload through the namespace of LayoutCase and prints the name in
// failure messages instead of the bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class HeadRoundTrip : public EmulatedRknnTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(HeadRoundTrip, RectanglesComeBackWithTheirClasses) {
  const LayoutCase& c = GetParam();
  Session session(ModelBytes({c.per_branch, c.fmt, c.type}));
  ASSERT_EQ(session.init_result(), RKNN_SUCC);
  // One rectangle per branch, so an error in any of the three grids shows up as a missing or
  // misplaced box.
  std::vector<uint8_t> rgb = Picture({kRed, kBlue, kGreen});
  ExpectObjects(RunAndDecode(session, rgb, c.want_float), {kRed, kBlue, kGreen});
}

// Covers six and nine outputs, both layouts and the four element types. The AsFloat cases fetch
// converted floats instead of raw elements; Nine_NCHW_FP32 is already float and is read raw.
INSTANTIATE_TEST_SUITE_P(
    Layouts, HeadRoundTrip,
    ::testing::Values(
        LayoutCase{"Nine_NCHW_INT8", 3, RKNN_TENSOR_NCHW, RKNN_TENSOR_INT8, false},
        LayoutCase{"Nine_NCHW_INT8_AsFloat", 3, RKNN_TENSOR_NCHW, RKNN_TENSOR_INT8, true},
        LayoutCase{"Nine_NHWC_UINT8", 3, RKNN_TENSOR_NHWC, RKNN_TENSOR_UINT8, false},
        LayoutCase{"Six_NHWC_INT8", 2, RKNN_TENSOR_NHWC, RKNN_TENSOR_INT8, false},
        LayoutCase{"Six_NCHW_UINT8", 2, RKNN_TENSOR_NCHW, RKNN_TENSOR_UINT8, false},
        LayoutCase{"Nine_NHWC_FP16", 3, RKNN_TENSOR_NHWC, RKNN_TENSOR_FLOAT16, false},
        LayoutCase{"Six_NCHW_FP16_AsFloat", 2, RKNN_TENSOR_NCHW, RKNN_TENSOR_FLOAT16, true},
        LayoutCase{"Nine_NCHW_FP32", 3, RKNN_TENSOR_NCHW, RKNN_TENSOR_FLOAT32, false}),
    [](const ::testing::TestParamInfo<LayoutCase>& param_info) {
      // GoogleTest builds the test name from this string, so names must be unique and use only
      // letters, digits and underscores.
      return std::string(param_info.param.name);
    });

TEST_F(EmulatedRknnTest, EveryColourHasItsClassAndNonObjectsAreIgnored) {
  Session session(ModelBytes());
  // The six fully saturated colours, each with its class: red 0, green 2, blue 16, yellow 5,
  // magenta 15 and cyan 8.
  const std::vector<Rect> objects = {
      {20, 20, 60, 40, 255, 0, 0, 0},     {120, 20, 60, 40, 0, 255, 0, 2},
      {220, 20, 60, 40, 0, 0, 255, 16},   {320, 20, 60, 40, 255, 255, 0, 5},
      {420, 20, 60, 40, 255, 0, 255, 15}, {520, 20, 60, 40, 0, 255, 255, 8}};
  // The drawn list has the decoys too, while the check at the end uses only the objects. A box for
  // any decoy makes the count differ and fails the test.
  std::vector<Rect> drawn = objects;
  drawn.push_back({20, 300, 80, 80, 255, 255, 255, -1});  // white
  drawn.push_back({150, 300, 80, 80, 0, 0, 0, -1});       // black
  drawn.push_back({300, 300, 80, 80, 200, 128, 60, -1});  // not saturated
  drawn.push_back({450, 300, 6, 6, 255, 0, 0, -1});       // below the smallest stride
  std::vector<uint8_t> rgb = Picture(drawn);
  // A red outline is not a solid rectangle.
  for (int i = 0; i < 100; ++i) {
    // Draws a 100x100 frame two pixels thick, with its corner at (20, 450). The four offsets are
    // its top rows 450 and 451, bottom rows 548 and 549, left columns 20 and 21, and right columns
    // 118 and 119.
    for (int t = 0; t < 2; ++t) {
      for (const int offset : {(450 + t) * kSide + 20 + i, (548 + t) * kSide + 20 + i,
                               (450 + i) * kSide + 20 + t, (450 + i) * kSide + 118 + t}) {
        rgb[offset * 3] = 255, rgb[offset * 3 + 1] = 0, rgb[offset * 3 + 2] = 0;
      }
    }
  }
  ExpectObjects(RunAndDecode(session, rgb, false), objects);
}

TEST_F(EmulatedRknnTest, ObjectCellsOutscoreNeighboursThatRepeatTheSameBox) {
  // FP32 outputs can be compared directly, with no dequantising and no rounding that could make
  // two close scores equal.
  Session session(ModelBytes({3, RKNN_TENSOR_NCHW, RKNN_TENSOR_FLOAT32}));
  std::vector<uint8_t> rgb = Picture({kBlue});
  ASSERT_EQ(SetPicture(session.ctx(), rgb), RKNN_SUCC);
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  std::vector<rknn_output> outs(9);
  for (uint32_t i = 0; i < 9; ++i) outs[i].index = i;
  ASSERT_EQ(rknn_outputs_get(session.ctx(), 9, outs.data(), nullptr), RKNN_SUCC);
  // Branch 1 (stride 16, 40x40 cells): the centre cell and its neighbours
  // inside the box all describe the rectangle, the centre with the top score.
  const auto* scores = static_cast<const float*>(outs[4].buf) + 16 * 1600;  // class 16
  // The cell containing the middle of kBlue. The middle is (448, 446), which is column 28 and row
  // 27, so the index is 27 * 40 + 28 = 1108. The integer divisions are intended, and the row must
  // be divided before it is multiplied by 40.
  const int centre = (411 + 71 / 2) / 16 * 40 + (403 + 90 / 2) / 16;
  int lit = 0;
  for (int cell = 0; cell < 1600; ++cell) {
    if (scores[cell] <= 0.25f) continue;
    ++lit;
    // Demands that the centre strictly beats each other lit cell. The centre can't be less than
    // itself, so 1 is added to the limit for that cell to let it pass.
    EXPECT_LT(scores[cell], scores[centre] + (cell == centre ? 1.f : 0.f));
  }
  // The centre and four further cells. The decoder merges them into one box, so only a look at the
  // raw scores can show how many there are.
  EXPECT_EQ(lit, 5);
  EXPECT_GT(scores[centre], 0.9f);
  const auto* sums = static_cast<const float*>(outs[5].buf);
  // Output 5 is the score sum of the same branch. The sum can't be below a single class score, or
  // a decoder that filters on the sum first would drop the cell.
  EXPECT_GE(sums[centre], scores[centre]);
  // Output 2 is the score sum of the stride-8 branch, with 80 * 80 = 6400 cells. A medium
  // rectangle must leave that whole grid below the threshold.
  EXPECT_LT(*std::max_element(static_cast<const float*>(outs[2].buf),
                              static_cast<const float*>(outs[2].buf) + 6400),
            0.25f);
  EXPECT_EQ(rknn_outputs_release(session.ctx(), 9, outs.data()), RKNN_SUCC);
}

TEST(DistanceEncoding, ExpectationMatchesTheDistanceUnderEveryQuantisation) {
  // The INT8 pairs are the ones the default model uses for box_p3 and box_p5. UINT8 with zero
  // point 70 covers the same real range as INT8 with -58, since both the zero point and the raw
  // range move by 128.
  const rkemu::Quantisation cases[] = {
      {RKNN_TENSOR_INT8, -58, 0.118f}, {RKNN_TENSOR_INT8, -34, 0.083f},
      {RKNN_TENSOR_UINT8, 70, 0.118f}, {RKNN_TENSOR_FLOAT16, 0, 1.0f},
      {RKNN_TENSOR_FLOAT32, 0, 1.0f},
  };
  for (const rkemu::Quantisation& q : cases) {
    double worst = 0;
    // Sixteen bins can express a mean from 0 to 15, so that is the whole range. The odd step makes
    // nearly all the 400-odd distances fall between bins, where the encoding has to balance
    // several logits.
    for (float d = 0; d <= 15.0f; d += 0.0371f) {
      float logits[16];
      rkemu::EncodeDistance(d, q, 16, logits);
      // Each logit must survive a trip through the quantised type unchanged. Otherwise the
      // accuracy measured below would belong to values that the output tensor can't hold.
      for (float v : logits) ASSERT_EQ(v, rkemu::RepresentableValue(q, v)) << "not representable";
      double m = *std::max_element(logits, logits + 16), sum = 0, weighted = 0;
      for (int k = 0; k < 16; ++k)
        sum += std::exp(logits[k] - m), weighted += k * std::exp(logits[k] - m);
      worst = std::max(worst, std::fabs(weighted / sum - d));
    }
    // A two-hundredth of a cell is a sixth of a pixel on the coarsest grid.
    EXPECT_LT(worst, 0.005) << "type " << q.type << " zp " << q.zp;
  }
}

TEST(TensorElements, HalfPrecisionRoundTrip) {
  // The edges of the format: 65504 is the largest finite half, 1e6 overflows to infinity, and
  // 5.9604645e-8 is 2^-24, the smallest subnormal. 1.00048828125 lies exactly between 0x3C00 and
  // 0x3C01 and goes to the even one.
  const struct {
    float value;
    uint16_t half;
  } cases[] = {{0.0f, 0x0000},       {1.0f, 0x3C00},          {-2.5f, 0xC100},
               {65504.0f, 0x7BFF},   {1e6f, 0x7C00},          {5.9604645e-8f, 0x0001},
               {1.0009766f, 0x3C01}, {1.00048828125f, 0x3C00} /* tie to even */};
  for (const auto& c : cases) {
    EXPECT_EQ(rkemu::FloatToHalf(c.value), c.half) << c.value;
    // The overflow and the tie lose information on the way in, so converting back can't return the
    // starting value; only the exact cases are checked in both directions.
    if (c.half != 0x7C00 && c.value != 1.00048828125f) {
      EXPECT_EQ(rkemu::HalfToFloat(c.half), c.value);
    }
  }
}

// ---- model files ----

struct ModelCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Changes the description before it is serialised, so the bytes are written out in the ordinary
// way and the inconsistency lies in the content. Takes a plain function pointer, which a lambda
// without captures converts to.
std::vector<uint8_t> Mutated(void (*change)(rkemu::ModelDescription&)) {
  rkemu::ModelDescription model = Describe();
  change(model);
  return rkemu::SerializeModel(model);
}

TEST_F(EmulatedRknnTest, InitRefusesAnythingButAConsistentEmulatedModel) {
  const std::vector<uint8_t> good = ModelBytes();
  std::vector<uint8_t> foreign = {'R', 'K', 'N', 'N', 0, 0, 0, 0};
  foreign.resize(4096, 0x5a);
  // Single-bit damage and a single surplus byte are the smallest changes to an otherwise good
  // file, so a check that is only roughly right would let them through.
  std::vector<uint8_t> corrupt = good;
  corrupt[200] ^= 0x01;
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  const ModelCase refused[] = {
      {"empty", {}},
      {"foreign compiled model", foreign},
      {"magic only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"truncated by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"trailing byte", trailing},
      {"damaged byte", corrupt},
      {"class grid differs from box grid",
       Mutated([](rkemu::ModelDescription& m) { m.outputs[1].dims[3] = 79; })},
      {"box channels not 4 x bins",
       Mutated([](rkemu::ModelDescription& m) { m.outputs[0].dims[1] = 63; })},
      {"grid does not divide the input", Mutated([](rkemu::ModelDescription& m) {
         // 640 / 81 isn't whole. All the tensors of the branch are changed together, so their
         // grids still agree with one another and only the stride is wrong.
         for (int i = 0; i < 3; ++i) m.outputs[i].dims[2] = m.outputs[i].dims[3] = 81;
       })},
      {"branch without class tensor", Mutated([](rkemu::ModelDescription& m) {
         // Output 4 is the class tensor of the middle branch. Changing its role leaves that branch
         // with a box tensor and two score sums.
         m.outputs[4].role = rkemu::TensorRole::kScoreSum;
       })},
      {"strides not ascending", Mutated([](rkemu::ModelDescription& m) {
         // Swaps the branch numbers of the finest and coarsest tensors, which makes branch 0 the
         // one with the largest stride.
         std::swap(m.outputs[0].branch, m.outputs[6].branch);
         std::swap(m.outputs[1].branch, m.outputs[7].branch);
         std::swap(m.outputs[2].branch, m.outputs[8].branch);
       })},
      {"score sum in one branch only",
       Mutated([](rkemu::ModelDescription& m) { m.outputs.erase(m.outputs.begin() + 8); })},
      {"zero dimension", Mutated([](rkemu::ModelDescription& m) { m.outputs[3].dims[1] = 0; })},
      {"8-bit tensor without scale",
       Mutated([](rkemu::ModelDescription& m) { m.outputs[1].quant.scale = 0; })},
      {"zero point outside INT8",
       Mutated([](rkemu::ModelDescription& m) { m.outputs[1].quant.zp = 200; })},
      {"input not 3 channels", Mutated([](rkemu::ModelDescription& m) { m.input.dims[3] = 4; })},
      {"undefined layout",
       Mutated([](rkemu::ModelDescription& m) { m.outputs[0].fmt = RKNN_TENSOR_UNDEFINED; })},
      {"unsupported element type",
       Mutated([](rkemu::ModelDescription& m) { m.outputs[0].quant.type = RKNN_TENSOR_INT16; })},
  };
  for (const ModelCase& c : refused) {
    std::vector<uint8_t> bytes = c.bytes;
    // Starts from a non-zero value so that the check for 0 below proves that a failed init writes
    // the handle. Session's destructor relies on that.
    rknn_context ctx = 12345;
    // An empty model is passed as null with size 0 and is expected to count as an invalid model. A
    // null handle pointer, tried at the end of the test, is an invalid parameter instead.
    EXPECT_EQ(rknn_init(&ctx, bytes.empty() ? nullptr : bytes.data(),
                        static_cast<uint32_t>(bytes.size()), 0, nullptr),
              RKNN_ERR_MODEL_INVALID)
        << c.name;
    EXPECT_EQ(ctx, 0u) << c.name;
    EXPECT_FALSE(rkemu::LastModelError().empty()) << c.name;
  }
  // A good model is loaded last to show that success clears the error text left by the refusals.
  Session accepted(good);
  EXPECT_EQ(accepted.init_result(), RKNN_SUCC);
  EXPECT_NE(accepted.ctx(), 0u);
  EXPECT_EQ(rkemu::LastModelError(), "");
  EXPECT_EQ(rknn_init(nullptr, const_cast<uint8_t*>(good.data()),
                      static_cast<uint32_t>(good.size()), 0, nullptr),
            RKNN_ERR_PARAM_INVALID);
}

TEST(ModelPresets, EveryVariantAndLayoutValidates) {
  for (const std::string& variant : rkemu::Yolov8Variants()) {
    // Two sizes, two layouts and four types make 16 combinations per variant. Each is built,
    // serialised and parsed, so the builder and the parser have to agree on what is consistent.
    for (uint32_t per_branch : {2u, 3u}) {
      for (auto fmt : {RKNN_TENSOR_NCHW, RKNN_TENSOR_NHWC}) {
        for (auto type :
             {RKNN_TENSOR_INT8, RKNN_TENSOR_UINT8, RKNN_TENSOR_FLOAT16, RKNN_TENSOR_FLOAT32}) {
          rkemu::ModelDescription model;
          std::string error;
          ASSERT_TRUE(rkemu::BuildYolov8Model(variant, {per_branch, fmt, type}, &model, &error))
              << error;
          const std::vector<uint8_t> bytes = rkemu::SerializeModel(model);
          rkemu::LoadedModel loaded;
          EXPECT_TRUE(rkemu::ParseModel(bytes.data(), bytes.size(), &loaded, &error))
              << variant << ": " << error;
          EXPECT_EQ(loaded.description.outputs.size(), 3 * per_branch);
        }
      }
    }
  }
  rkemu::ModelDescription model;
  std::string error;
  // A variant name the builder doesn't offer is reported through the return value.
  EXPECT_FALSE(rkemu::BuildYolov8Model("yolov8x", {}, &model, &error));
}

// ---- queries ----

TEST_F(EmulatedRknnTest, QueriesDescribeTheDefaultModel) {
  Session session(ModelBytes());
  rknn_input_output_num num{};
  ASSERT_EQ(rknn_query(session.ctx(), RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), RKNN_SUCC);
  EXPECT_EQ(num.n_input, 1u);
  EXPECT_EQ(num.n_output, 9u);

  rknn_tensor_attr in{};
  ASSERT_EQ(rknn_query(session.ctx(), RKNN_QUERY_INPUT_ATTR, &in, sizeof in), RKNN_SUCC);
  EXPECT_EQ(in.n_dims, 4u);
  EXPECT_EQ(std::vector<uint32_t>(in.dims, in.dims + 4), (std::vector<uint32_t>{1, 640, 640, 3}));
  EXPECT_EQ(in.fmt, RKNN_TENSOR_NHWC);
  EXPECT_EQ(in.type, RKNN_TENSOR_INT8);
  EXPECT_EQ(in.size, 640u * 640 * 3);

  // A sample over all three tensor kinds and all three grids. The index is branch * 3 + kind, so 5
  // is the score sum of the 40x40 branch and 6 the box tensor of the 20x20 one.
  const struct {
    uint32_t index;
    uint32_t c, h;
    int32_t zp;
    float scale;
    const char* name;
  } outputs[] = {{0, 64, 80, -58, 0.118f, "box_p3"},
                 {1, 80, 80, -128, 0.003921f, "cls_p3"},
                 {5, 1, 40, -128, 0.0035f, "sum_p4"},
                 {6, 64, 20, -34, 0.083f, "box_p5"}};
  for (const auto& o : outputs) {
    const rknn_tensor_attr a = session.OutputAttr(o.index);
    EXPECT_EQ(a.index, o.index);
    EXPECT_EQ(std::vector<uint32_t>(a.dims, a.dims + 4), (std::vector<uint32_t>{1, o.c, o.h, o.h}));
    EXPECT_EQ(a.n_elems, o.c * o.h * o.h);
    // INT8 takes one byte per element, so the size in bytes equals the element count. The FP16
    // model further down shows the two apart, with twice as many bytes as elements.
    EXPECT_EQ(a.size, a.n_elems);
    EXPECT_EQ(a.fmt, RKNN_TENSOR_NCHW);
    EXPECT_EQ(a.type, RKNN_TENSOR_INT8);
    EXPECT_EQ(a.qnt_type, RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC);
    EXPECT_EQ(a.zp, o.zp);
    EXPECT_FLOAT_EQ(a.scale, o.scale);
    EXPECT_STREQ(a.name, o.name);
  }
  Session floats(ModelBytes({2, RKNN_TENSOR_NHWC, RKNN_TENSOR_FLOAT16}));
  // Output 1 is the class tensor here too. Leaving out the score sums shifts indices only from 2
  // onwards.
  const rknn_tensor_attr f = floats.OutputAttr(1);
  EXPECT_EQ(std::vector<uint32_t>(f.dims, f.dims + 4), (std::vector<uint32_t>{1, 80, 80, 80}));
  EXPECT_EQ(f.fmt, RKNN_TENSOR_NHWC);
  EXPECT_EQ(f.type, RKNN_TENSOR_FLOAT16);
  EXPECT_EQ(f.qnt_type, RKNN_TENSOR_QNT_NONE);
  EXPECT_EQ(f.size, 80u * 80 * 80 * 2);

  // Each query below is wrong in one respect: index past the end, size one byte short, null
  // buffer, or a query kind this runtime doesn't answer. The index is reset to 0 before the last
  // three so that it can't be the cause of the refusal.
  rknn_tensor_attr bad{};
  bad.index = 9;
  EXPECT_EQ(rknn_query(session.ctx(), RKNN_QUERY_OUTPUT_ATTR, &bad, sizeof bad),
            RKNN_ERR_PARAM_INVALID);
  bad.index = 1;
  EXPECT_EQ(rknn_query(session.ctx(), RKNN_QUERY_INPUT_ATTR, &bad, sizeof bad),
            RKNN_ERR_PARAM_INVALID);
  bad.index = 0;
  EXPECT_EQ(rknn_query(session.ctx(), RKNN_QUERY_OUTPUT_ATTR, &bad, sizeof bad - 1),
            RKNN_ERR_PARAM_INVALID);
  EXPECT_EQ(rknn_query(session.ctx(), RKNN_QUERY_OUTPUT_ATTR, nullptr, sizeof bad),
            RKNN_ERR_PARAM_INVALID);
  EXPECT_EQ(rknn_query(session.ctx(), RKNN_QUERY_PERF_DETAIL, &bad, sizeof bad),
            RKNN_ERR_PARAM_INVALID);
}

TEST_F(EmulatedRknnTest, PerfRunReportsTheLastRunDuration) {
  rkemu::ModelDescription model = Describe();
  // More work than the 1 set by Describe, so the run takes a time that is clearly above 0 when
  // measured in microseconds.
  model.backbone_mmacs = 20;
  Session session(rkemu::SerializeModel(model));
  // Starts at -1 so that a reported 0 can be told from a query that wrote nothing. Before the
  // first run, 0 is the expected answer.
  rknn_perf_run perf{-1};
  ASSERT_EQ(rknn_query(session.ctx(), RKNN_QUERY_PERF_RUN, &perf, sizeof perf), RKNN_SUCC);
  EXPECT_EQ(perf.run_duration, 0);
  std::vector<uint8_t> rgb = Picture({kRed});
  ASSERT_EQ(SetPicture(session.ctx(), rgb), RKNN_SUCC);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_EQ(rknn_query(session.ctx(), RKNN_QUERY_PERF_RUN, &perf, sizeof perf), RKNN_SUCC);
  EXPECT_GT(perf.run_duration, 0);
  // The test's clock starts before the call and stops after it, so the runtime's own figure can't
  // be longer if it covers the last run only.
  EXPECT_LE(perf.run_duration, wall.count());
}

// The texts must say that neither a vendor runtime nor an NPU driver answered.
TEST_F(EmulatedRknnTest, SdkVersionNamesTheEmulationInBothTexts) {
  Session session(ModelBytes());
  rknn_sdk_version version;
  std::memset(&version, 'x', sizeof version);  // the texts must end themselves
  ASSERT_EQ(rknn_query(session.ctx(), RKNN_QUERY_SDK_VERSION, &version, sizeof version), RKNN_SUCC);
  EXPECT_STREQ(version.api_version, "emulated RKNN runtime " RKBENCH_TEST_PROJECT_VERSION);
  EXPECT_STREQ(version.drv_version, "emulated (no NPU driver)");

  rknn_sdk_version small;
  std::memset(&small, 'x', sizeof small);
  // A buffer one byte too small must be refused before anything is written, which the untouched
  // first character confirms.
  EXPECT_EQ(rknn_query(session.ctx(), RKNN_QUERY_SDK_VERSION, &small, sizeof small - 1),
            RKNN_ERR_PARAM_INVALID);
  EXPECT_EQ(small.api_version[0], 'x');
  EXPECT_EQ(rknn_query(session.ctx(), RKNN_QUERY_SDK_VERSION, nullptr, sizeof version),
            RKNN_ERR_PARAM_INVALID);
  EXPECT_EQ(rknn_query(0, RKNN_QUERY_SDK_VERSION, &version, sizeof version), RKNN_ERR_CTX_INVALID);
}

// ---- input, run and output calls ----

TEST_F(EmulatedRknnTest, InputsSetChecksIndexSizeTypeAndLayout) {
  Session session(ModelBytes());
  std::vector<uint8_t> rgb = Picture({kRed});
  // Each case starts from the same valid input and changes one field, so the field named is the
  // reason for the refusal. The first case changes nothing and shows that the starting point is
  // accepted.
  const struct {
    const char* name;
    void (*change)(rknn_input&);
    int expected;
  } cases[] = {
      {"accepted", [](rknn_input&) {}, RKNN_SUCC},
      {"index 1", [](rknn_input& in) { in.index = 1; }, RKNN_ERR_INPUT_INVALID},
      {"one byte short", [](rknn_input& in) { --in.size; }, RKNN_ERR_INPUT_INVALID},
      {"one byte long", [](rknn_input& in) { ++in.size; }, RKNN_ERR_INPUT_INVALID},
      {"float data", [](rknn_input& in) { in.type = RKNN_TENSOR_FLOAT32; }, RKNN_ERR_INPUT_INVALID},
      {"NC1HWC2 layout", [](rknn_input& in) { in.fmt = RKNN_TENSOR_NC1HWC2; },
       RKNN_ERR_INPUT_INVALID},
      {"no buffer", [](rknn_input& in) { in.buf = nullptr; }, RKNN_ERR_INPUT_INVALID},
      {"pass-through in the wrong type", [](rknn_input& in) { in.pass_through = 1; },
       RKNN_ERR_INPUT_INVALID},
  };
  for (const auto& c : cases) {
    rknn_input input{};
    input.buf = rgb.data();
    input.size = static_cast<uint32_t>(rgb.size());
    input.type = RKNN_TENSOR_UINT8;
    input.fmt = RKNN_TENSOR_NHWC;
    c.change(input);
    EXPECT_EQ(rknn_inputs_set(session.ctx(), 1, &input), c.expected) << c.name;
  }
  // A wrong count or a null array is a fault of the call itself and gives PARAM_INVALID, whereas a
  // bad field within an input gives INPUT_INVALID.
  rknn_input two[2]{};
  EXPECT_EQ(rknn_inputs_set(session.ctx(), 2, two), RKNN_ERR_PARAM_INVALID);
  EXPECT_EQ(rknn_inputs_set(session.ctx(), 1, nullptr), RKNN_ERR_PARAM_INVALID);
}

TEST_F(EmulatedRknnTest, PlanarAndPassThroughInputsShowTheSamePicture) {
  Session session(ModelBytes());
  std::vector<uint8_t> rgb = Picture({kRed, kGreen});
  std::vector<uint8_t> planar(rgb.size());
  std::vector<uint8_t> quantised(rgb.size());
  const size_t pixels = rgb.size() / 3;
  for (size_t p = 0; p < pixels; ++p) {
    for (size_t c = 0; c < 3; ++c) {
      // Planes follow one another, so channel c of pixel p moves from p * 3 + c to c * pixels + p.
      // For the input's zero point of -128, quantising is a shift by 128: 0 becomes -128, the grey
      // 114 becomes -14 and 255 becomes 127.
      planar[c * pixels + p] = rgb[p * 3 + c];
      quantised[p * 3 + c] =
          static_cast<uint8_t>(static_cast<int8_t>(rgb[p * 3 + c] - 128));  // zp -128
    }
  }
  ASSERT_EQ(SetPicture(session.ctx(), planar, RKNN_TENSOR_NCHW), RKNN_SUCC);
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  std::vector<rknn_output> outs(9);
  for (uint32_t i = 0; i < 9; ++i) outs[i].index = i, outs[i].want_float = 1;
  ASSERT_EQ(rknn_outputs_get(session.ctx(), 9, outs.data(), nullptr), RKNN_SUCC);
  std::vector<rknn_tensor_attr> attrs;
  for (uint32_t i = 0; i < 9; ++i) attrs.push_back(session.OutputAttr(i));
  ExpectObjects(Decode(attrs, outs.data(), true), {kRed, kGreen});
  ASSERT_EQ(rknn_outputs_release(session.ctx(), 9, outs.data()), RKNN_SUCC);

  rknn_input input{};
  input.buf = quantised.data();
  input.size = static_cast<uint32_t>(quantised.size());
  input.pass_through = 1;
  input.type = RKNN_TENSOR_INT8;
  input.fmt = RKNN_TENSOR_NHWC;
  // Goes to the same context as the planar picture. The output structs are reused after their
  // release, with index and want_float still set, and the attributes don't change between runs.
  ASSERT_EQ(rknn_inputs_set(session.ctx(), 1, &input), RKNN_SUCC);
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  ASSERT_EQ(rknn_outputs_get(session.ctx(), 9, outs.data(), nullptr), RKNN_SUCC);
  ExpectObjects(Decode(attrs, outs.data(), true), {kRed, kGreen});
  EXPECT_EQ(rknn_outputs_release(session.ctx(), 9, outs.data()), RKNN_SUCC);
}

TEST_F(EmulatedRknnTest, CallsOutOfOrderAreRefused) {
  Session session(ModelBytes());
  // A run without input blames the input, and a fetch without a run blames the output. Both must
  // be tried before the first valid set and run, after which neither condition can arise in this
  // context.
  EXPECT_EQ(rknn_run(session.ctx(), nullptr), RKNN_ERR_INPUT_INVALID);
  rknn_output outs[9]{};
  for (uint32_t i = 0; i < 9; ++i) outs[i].index = i;
  EXPECT_EQ(rknn_outputs_get(session.ctx(), 9, outs, nullptr), RKNN_ERR_OUTPUT_INVALID);
  std::vector<uint8_t> rgb = Picture({});
  ASSERT_EQ(SetPicture(session.ctx(), rgb), RKNN_SUCC);
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  // The array has nine slots, so a count of ten has to be refused from the number alone, before a
  // tenth slot is read.
  EXPECT_EQ(rknn_outputs_get(session.ctx(), 10, outs, nullptr), RKNN_ERR_PARAM_INVALID);
  EXPECT_EQ(rknn_outputs_get(session.ctx(), 9, nullptr, nullptr), RKNN_ERR_PARAM_INVALID);
  // The bad index sits in the middle of the request, so checking the first slot alone wouldn't
  // find it. It is put back afterwards to leave the buffer as the only fault in the last call.
  outs[3].index = 9;
  EXPECT_EQ(rknn_outputs_get(session.ctx(), 9, outs, nullptr), RKNN_ERR_PARAM_INVALID);
  outs[3].index = 3;
  std::vector<uint8_t> small(10);
  outs[0].is_prealloc = 1;
  outs[0].buf = small.data();
  // Output 0 needs 64 * 80 * 80 = 409600 bytes raw; a caller's buffer of ten must be refused, not
  // overrun.
  outs[0].size = 10;
  EXPECT_EQ(rknn_outputs_get(session.ctx(), 9, outs, nullptr), RKNN_ERR_PARAM_INVALID);
}

TEST_F(EmulatedRknnTest, PreallocatedOutputsReceiveTheSameDataAndSurviveRelease) {
  Session session(ModelBytes());
  std::vector<uint8_t> rgb = Picture({kBlue});
  ASSERT_EQ(SetPicture(session.ctx(), rgb), RKNN_SUCC);
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  const rknn_tensor_attr attr = session.OutputAttr(3);
  std::vector<float> mine(attr.n_elems);
  // Asks for the same output twice in one call, once as floats into the caller's memory and once
  // raw into the runtime's. Dequantising the raw copy must then give the floats.
  rknn_output outs[2]{};
  outs[0].index = 3;
  outs[0].want_float = 1;
  outs[0].is_prealloc = 1;
  outs[0].buf = mine.data();
  outs[0].size = static_cast<uint32_t>(mine.size() * sizeof(float));
  outs[1].index = 3;
  ASSERT_EQ(rknn_outputs_get(session.ctx(), 2, outs, nullptr), RKNN_SUCC);
  EXPECT_EQ(outs[0].buf, mine.data());
  EXPECT_EQ(outs[1].size, attr.n_elems);
  const auto* raw = static_cast<const int8_t*>(outs[1].buf);
  // Samples about a thousand of the 102400 elements. The step of 97 has no common factor with the
  // 64 channels or the 1600 cells, so the samples are spread over both.
  for (uint32_t i = 0; i < attr.n_elems; i += 97)
    ASSERT_FLOAT_EQ(mine[i], static_cast<float>(raw[i] - attr.zp) * attr.scale) << i;
  ASSERT_EQ(rknn_outputs_release(session.ctx(), 2, outs), RKNN_SUCC);
  // Release frees and nulls what the runtime allocated, and leaves the caller's pointer and memory
  // alone.
  EXPECT_EQ(outs[0].buf, mine.data());
  EXPECT_EQ(outs[1].buf, nullptr);
}

TEST_F(EmulatedRknnTest, FetchedOutputsStayUntilReleasedWhateverRunsNext) {
  Session session(ModelBytes());
  std::vector<uint8_t> red = Picture({kRed});
  ASSERT_EQ(SetPicture(session.ctx(), red), RKNN_SUCC);
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  rknn_output out{};
  out.index = 1;
  ASSERT_EQ(rknn_outputs_get(session.ctx(), 1, &out, nullptr), RKNN_SUCC);
  // A copy taken before the next run, since comparing the buffer with itself would prove nothing.
  const std::vector<uint8_t> fetched(static_cast<uint8_t*>(out.buf),
                                     static_cast<uint8_t*>(out.buf) + out.size);
  std::vector<uint8_t> empty = Picture({});
  ASSERT_EQ(SetPicture(session.ctx(), empty), RKNN_SUCC);
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(out.buf),
                                 static_cast<uint8_t*>(out.buf) + out.size),
            fetched);
  ASSERT_EQ(rknn_outputs_release(session.ctx(), 1, &out), RKNN_SUCC);
  EXPECT_EQ(out.buf, nullptr);
  // The same struct can be used again because its index is kept. This fetch must show the empty
  // picture: if it still matched the red one, the comparison above would have passed merely
  // because the second run changed nothing.
  ASSERT_EQ(rknn_outputs_get(session.ctx(), 1, &out, nullptr), RKNN_SUCC);
  EXPECT_NE(std::vector<uint8_t>(static_cast<uint8_t*>(out.buf),
                                 static_cast<uint8_t*>(out.buf) + out.size),
            fetched);
  EXPECT_EQ(rknn_outputs_release(session.ctx(), 1, &out), RKNN_SUCC);
}

// ---- contexts ----

TEST_F(EmulatedRknnTest, DestroyedAndUnknownContextsAreInvalid) {
  // Counts are compared with this starting value, not with 0, so contexts alive elsewhere in the
  // process don't matter.
  const size_t live = rkemu::LiveRknnContexts();
  std::vector<uint8_t> bytes = ModelBytes();
  rknn_context ctx = 0;
  ASSERT_EQ(rknn_init(&ctx, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr),
            RKNN_SUCC);
  EXPECT_EQ(rkemu::LiveRknnContexts(), live + 1);
  ASSERT_EQ(rknn_destroy(ctx), RKNN_SUCC);
  EXPECT_EQ(rkemu::LiveRknnContexts(), live);
  std::vector<uint8_t> rgb = Picture({});
  rknn_input_output_num num{};
  rknn_output outs[9]{};
  // A handle already destroyed, the null handle, and a number far from the one just issued. Each
  // call must reject all three, including a second destroy.
  for (rknn_context handle : {ctx, rknn_context{0}, ctx + 1000}) {
    EXPECT_EQ(rknn_query(handle, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num), RKNN_ERR_CTX_INVALID);
    EXPECT_EQ(SetPicture(handle, rgb), RKNN_ERR_CTX_INVALID);
    EXPECT_EQ(rknn_run(handle, nullptr), RKNN_ERR_CTX_INVALID);
    EXPECT_EQ(rknn_outputs_get(handle, 9, outs, nullptr), RKNN_ERR_CTX_INVALID);
    EXPECT_EQ(rknn_outputs_release(handle, 9, outs), RKNN_ERR_CTX_INVALID);
    EXPECT_EQ(rknn_destroy(handle), RKNN_ERR_CTX_INVALID);
  }
  // A new context never takes the handle of a destroyed one.
  rknn_context next = 0;
  ASSERT_EQ(rknn_init(&next, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr),
            RKNN_SUCC);
  EXPECT_NE(next, ctx);
  EXPECT_EQ(rknn_destroy(next), RKNN_SUCC);
}

TEST_F(EmulatedRknnTest, ContextsShareNoState) {
  Session first(ModelBytes());
  // A different output count, layout and type from the first context, so that state leaking from
  // one to the other would be visible in shape as well as in content.
  Session second(ModelBytes({2, RKNN_TENSOR_NHWC, RKNN_TENSOR_FLOAT32}));
  EXPECT_NE(first.ctx(), second.ctx());
  EXPECT_EQ(second.OutputCount(), 6u);
  std::vector<uint8_t> red = Picture({kRed});
  std::vector<uint8_t> green = Picture({kGreen});
  ASSERT_EQ(SetPicture(first.ctx(), red), RKNN_SUCC);
  ASSERT_EQ(rknn_run(first.ctx(), nullptr), RKNN_SUCC);
  // The second context runs another picture between the first's run and fetch.
  ExpectObjects(RunAndDecode(second, green, false), {kGreen});
  std::vector<rknn_output> outs(9);
  std::vector<rknn_tensor_attr> attrs;
  for (uint32_t i = 0; i < 9; ++i) outs[i].index = i, attrs.push_back(first.OutputAttr(i));
  ASSERT_EQ(rknn_outputs_get(first.ctx(), 9, outs.data(), nullptr), RKNN_SUCC);
  ExpectObjects(Decode(attrs, outs.data(), false), {kRed});
  EXPECT_EQ(rknn_outputs_release(first.ctx(), 9, outs.data()), RKNN_SUCC);
}

// ---- NPU cores and duplicate contexts ----

TEST_F(EmulatedRknnTest, CoreMasksChooseTheCoresARunHolds) {
  Session session(ModelBytes());
  std::vector<uint8_t> rgb = Picture({kRed});
  ASSERT_EQ(SetPicture(session.ctx(), rgb), RKNN_SUCC);
  // Before the first run no cores have been held, which is reported as 0.
  EXPECT_EQ(rkemu::LastRunNpuCores(session.ctx()), 0u);
  // The cores come back as bits: 1 for core 0, 2 for core 1, 3 for both. RKNN_NPU_CORE_ALL also
  // gives 3, because the emulated chip has two cores.
  const struct {
    rknn_core_mask mask;
    uint32_t cores;
  } valid[] = {
      {RKNN_NPU_CORE_0, 1}, {RKNN_NPU_CORE_1, 2}, {RKNN_NPU_CORE_0_1, 3}, {RKNN_NPU_CORE_ALL, 3}};
  for (const auto& c : valid) {
    ASSERT_EQ(rknn_set_core_mask(session.ctx(), c.mask), RKNN_SUCC) << c.mask;
    ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
    EXPECT_EQ(rkemu::LastRunNpuCores(session.ctx()), c.cores) << c.mask;
  }
  // AUTO runs on one core, whichever is free.
  ASSERT_EQ(rknn_set_core_mask(session.ctx(), RKNN_NPU_CORE_AUTO), RKNN_SUCC);
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  const uint32_t cores = rkemu::LastRunNpuCores(session.ctx());
  EXPECT_TRUE(cores == 1 || cores == 2) << cores;

  // Masks naming a core this chip lacks are refused and change nothing.
  ASSERT_EQ(rknn_set_core_mask(session.ctx(), RKNN_NPU_CORE_1), RKNN_SUCC);
  // 5 joins a core that exists with one that doesn't, so a mask is refused as a whole instead of
  // being cut down to the valid part. Core 1 was chosen just before; the run after the loop still
  // reports 2, which shows that no refused mask replaced it.
  for (int mask : {int{RKNN_NPU_CORE_2}, int{RKNN_NPU_CORE_0_1_2}, 5, 8, 0xfffe}) {
    EXPECT_EQ(rknn_set_core_mask(session.ctx(), static_cast<rknn_core_mask>(mask)),
              RKNN_ERR_PARAM_INVALID)
        << mask;
  }
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  EXPECT_EQ(rkemu::LastRunNpuCores(session.ctx()), 2u);
  EXPECT_EQ(rknn_set_core_mask(0, RKNN_NPU_CORE_0), RKNN_ERR_CTX_INVALID);
}

// Holds emulated cores as another context's run would, from the test.
class HeldCores {
 public:
  // The lease sits behind a pointer so that a test can give the cores back at a chosen moment;
  // otherwise they are returned when the object goes out of scope.
  explicit HeldCores(uint32_t cores) : lease_(std::make_unique<rkemu::NpuCoreLease>(cores)) {}
  void Release() { lease_.reset(); }

 private:
  std::unique_ptr<rkemu::NpuCoreLease> lease_;
};

TEST_F(EmulatedRknnTest, ARunWaitsForTheCoresItNeedsAndTakesAFreeOneOnAuto) {
  Session waiting(ModelBytes());
  Session other(ModelBytes());
  std::vector<uint8_t> rgb = Picture({kRed});
  ASSERT_EQ(SetPicture(waiting.ctx(), rgb), RKNN_SUCC);
  ASSERT_EQ(SetPicture(other.ctx(), rgb), RKNN_SUCC);
  // Core 0 is held in both rounds. In the first the run needs just that core, in the second it
  // needs both, so having one free core must not be enough to start.
  for (rknn_core_mask mask : {RKNN_NPU_CORE_0, RKNN_NPU_CORE_0_1}) {
    SCOPED_TRACE(mask);
    HeldCores core0(1);
    ASSERT_EQ(rknn_set_core_mask(waiting.ctx(), mask), RKNN_SUCC);
    std::atomic<bool> done{false};
    std::thread run([&] {
      EXPECT_EQ(rknn_run(waiting.ctx(), nullptr), RKNN_SUCC);
      done = true;
    });
    if (mask == RKNN_NPU_CORE_0) {
      // Core 1 stays usable meanwhile, and AUTO finds it.
      ASSERT_EQ(rknn_set_core_mask(other.ctx(), RKNN_NPU_CORE_AUTO), RKNN_SUCC);
      ASSERT_EQ(rknn_run(other.ctx(), nullptr), RKNN_SUCC);
      EXPECT_EQ(rkemu::LastRunNpuCores(other.ctx()), 2u);
    } else {
      // Core 1 is promised to the waiting run, so nothing shows but time.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(done.load());
    // The cores must be given back before the join: the thread is waiting for core 0, and joining
    // first would wait for ever.
    core0.Release();
    run.join();
    EXPECT_TRUE(done.load());
    // The single-core and two-core masks used here have the same numeric values as the core bits,
    // so the mask itself is the expected result.
    EXPECT_EQ(rkemu::LastRunNpuCores(waiting.ctx()), static_cast<uint32_t>(mask));
  }
}

TEST_F(EmulatedRknnTest, DuplicateSharesTheModelButNotTheBuffers) {
  const size_t models_before = rkemu::LiveRknnModels();
  // Held by pointer so that the original can be destroyed in the middle of the test while the
  // duplicate lives on.
  auto original = std::make_unique<Session>(ModelBytes());
  ASSERT_EQ(original->init_result(), RKNN_SUCC);
  Session dup(original->ctx());
  ASSERT_EQ(dup.init_result(), RKNN_SUCC);
  EXPECT_NE(dup.ctx(), original->ctx());
  // Two contexts but one more model: duplicating a context doesn't load a second copy.
  EXPECT_EQ(rkemu::LiveRknnModels(), models_before + 1);
  EXPECT_EQ(dup.OutputCount(), 9u);

  // No input of its own yet, although the original has one.
  std::vector<uint8_t> red = Picture({kRed});
  std::vector<uint8_t> green = Picture({kGreen});
  ASSERT_EQ(SetPicture(original->ctx(), red), RKNN_SUCC);
  EXPECT_EQ(rknn_run(dup.ctx(), nullptr), RKNN_ERR_INPUT_INVALID);
  ExpectObjects(RunAndDecode(dup, green, false), {kGreen});
  ExpectObjects(RunAndDecode(*original, red, false), {kRed});

  // The model outlives the context it was loaded by.
  original.reset();
  EXPECT_EQ(rkemu::LiveRknnModels(), models_before + 1);
  ExpectObjects(RunAndDecode(dup, red, false), {kRed});

  rknn_context in = dup.ctx();
  rknn_context out = 0;
  EXPECT_EQ(rknn_dup_context(nullptr, &out), RKNN_ERR_PARAM_INVALID);
  EXPECT_EQ(rknn_dup_context(&in, nullptr), RKNN_ERR_PARAM_INVALID);
  // Null pointers are parameter errors, while a well-formed pointer to an unknown handle is a
  // context error. The output handle is still 0 after all three refusals.
  rknn_context unknown = 0;
  EXPECT_EQ(rknn_dup_context(&unknown, &out), RKNN_ERR_CTX_INVALID);
  EXPECT_EQ(out, 0u);
}

// ---- fault points ----

TEST_F(EmulatedRknnTest, EveryCallHasAFaultPoint) {
  std::vector<uint8_t> bytes = ModelBytes();
  {
    // A fault armed with kOnce hits one call and then lets the next through. The inner scope ends
    // it before the session below is created.
    rkemu::ScopedFault fault("rknn.init", rkemu::FaultMode::kOnce);
    rknn_context ctx = 7;
    EXPECT_EQ(rknn_init(&ctx, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr),
              RKNN_ERR_FAIL);
    EXPECT_EQ(ctx, 0u);
  }
  Session session(bytes);
  ASSERT_EQ(session.init_result(), RKNN_SUCC);
  std::vector<uint8_t> rgb = Picture({kRed});
  rknn_input_output_num num{};
  rknn_tensor_attr attr{};
  rknn_perf_run perf{};
  rknn_sdk_version sdk{};
  rknn_output outs[9]{};
  for (uint32_t i = 0; i < 9; ++i) outs[i].index = i;
  // A picture is set and run beforehand so that every call in the table can succeed once its fault
  // is spent.
  ASSERT_EQ(SetPicture(session.ctx(), rgb), RKNN_SUCC);
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  const rknn_context ctx = session.ctx();
  // The order matters. The outputs are fetched before they are released, and destroy comes last
  // because its second call really ends the context. The session's destructor then passes a dead
  // handle, which the runtime refuses without harm.
  const struct {
    const char* point;
    std::function<int()> call;
  } cases[] = {
      {"rknn.query", [&] { return rknn_query(ctx, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num); }},
      {"rknn.query.in_out_num",
       [&] { return rknn_query(ctx, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num); }},
      {"rknn.query.input_attr",
       [&] {
         attr.index = 0;
         return rknn_query(ctx, RKNN_QUERY_INPUT_ATTR, &attr, sizeof attr);
       }},
      {"rknn.query.output_attr",
       [&] {
         attr.index = 4;
         return rknn_query(ctx, RKNN_QUERY_OUTPUT_ATTR, &attr, sizeof attr);
       }},
      {"rknn.query.perf_run",
       [&] { return rknn_query(ctx, RKNN_QUERY_PERF_RUN, &perf, sizeof perf); }},
      {"rknn.query.sdk_version",
       [&] { return rknn_query(ctx, RKNN_QUERY_SDK_VERSION, &sdk, sizeof sdk); }},
      {"rknn.inputs_set", [&] { return SetPicture(ctx, rgb); }},
      {"rknn.run", [&] { return rknn_run(ctx, nullptr); }},
      {"rknn.outputs_get", [&] { return rknn_outputs_get(ctx, 9, outs, nullptr); }},
      {"rknn.outputs_release", [&] { return rknn_outputs_release(ctx, 9, outs); }},
      {"rknn.set_core_mask", [&] { return rknn_set_core_mask(ctx, RKNN_NPU_CORE_1); }},
      {"rknn.dup_context",
       [&] {
         rknn_context in = ctx;
         rknn_context dup = 0;
         const int ret = rknn_dup_context(&in, &dup);
         // The second, successful call makes a real context, which is destroyed here so that it
         // doesn't outlive the test.
         if (dup != 0) rknn_destroy(dup);
         return ret;
       }},
      {"rknn.destroy", [&] { return rknn_destroy(ctx); }},
  };
  for (const auto& c : cases) {
    {
      rkemu::ScopedFault fault(c.point, rkemu::FaultMode::kOnce);
      EXPECT_EQ(c.call(), RKNN_ERR_FAIL) << c.point;
    }
    // The same call works straight after its fault, so a failed call must leave the context
    // usable. A failed destroy, for one, must not have destroyed anything.
    EXPECT_EQ(c.call(), RKNN_SUCC) << c.point << " after the fault";
  }
}

// As a stuck driver call: the context picked when it was made blocks in
// rknn_run for good, and no other.
TEST_F(EmulatedRknnTest, HangPointBlocksOnlyTheContextItPicked) {
  // Has to be armed before either context exists, because the choice is made at creation: the
  // first context counts as 1 and its duplicate as 2, so the duplicate is the one that hangs.
  rkemu::ScopedFault fault("rknn.run.hang", rkemu::FaultMode::kNth, 2);
  Session first(ModelBytes());
  Session second(first.ctx());
  ASSERT_EQ(second.init_result(), RKNN_SUCC);
  std::vector<uint8_t> red = Picture({kRed});
  ASSERT_EQ(SetPicture(first.ctx(), red), RKNN_SUCC);
  ASSERT_EQ(SetPicture(second.ctx(), red), RKNN_SUCC);
  // Shared ownership, because the detached thread may outlive this test and must not refer to its
  // local variables. The handle is captured by value for the same reason.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([ctx = second.ctx(), returned] {
    rknn_run(ctx, nullptr);
    *returned = true;
  }).detach();
  EXPECT_EQ(rknn_run(first.ctx(), nullptr), RKNN_SUCC);
  // A hang can only be looked at, not waited for.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(*returned);
  // The first context runs again after the wait, which shows that the blocked run doesn't hold up
  // other contexts.
  EXPECT_EQ(rknn_run(first.ctx(), nullptr), RKNN_SUCC);
}

// As a leaking driver: each run keeps what it wrote to, resident, while its
// context lives.
TEST_F(EmulatedRknnTest, LeakPointKeepsResidentMemoryPerRun) {
  Session session(ModelBytes());
  std::vector<uint8_t> red = Picture({kRed});
  ASSERT_EQ(SetPicture(session.ctx(), red), RKNN_SUCC);
  // One run before the baseline, so that memory first touched by an ordinary run isn't counted as
  // leaked.
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  const std::optional<std::int64_t> before = boardstate::OwnResidentKb();
  ASSERT_TRUE(before.has_value());
  rkemu::ScopedFault fault("rknn.run.leak.4096", rkemu::FaultMode::kAlways);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  // Four runs that each keep 4096 KB must add at least 16384 KB.
  EXPECT_GE(*boardstate::OwnResidentKb() - *before, 4 * 4096);
}

TEST_F(EmulatedRknnTest, AttributeQueryFailsAtTheArmedIndexOnly) {
  Session session(ModelBytes());
  // The number at the end of the fault's name selects the output index. With kAlways it stays
  // armed for the whole loop, so the passing indices show that the others are unaffected, not that
  // the fault is used up.
  rkemu::ScopedFault fault("rknn.query.output_attr.2", rkemu::FaultMode::kAlways);
  for (uint32_t i = 0; i < 9; ++i) {
    rknn_tensor_attr attr{};
    attr.index = i;
    EXPECT_EQ(rknn_query(session.ctx(), RKNN_QUERY_OUTPUT_ATTR, &attr, sizeof attr),
              i == 2 ? RKNN_ERR_FAIL : RKNN_SUCC)
        << i;
  }
}

TEST_F(EmulatedRknnTest, PerfRunCanReportZero) {
  Session session(ModelBytes());
  std::vector<uint8_t> rgb = Picture({});
  ASSERT_EQ(SetPicture(session.ctx(), rgb), RKNN_SUCC);
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  rknn_perf_run perf{-1};
  {
    // The fault alters the report and not the stored duration: the query after this scope gives a
    // positive time although no further run took place.
    rkemu::ScopedFault fault("rknn.perf_run.zero", rkemu::FaultMode::kOnce);
    ASSERT_EQ(rknn_query(session.ctx(), RKNN_QUERY_PERF_RUN, &perf, sizeof perf), RKNN_SUCC);
    EXPECT_EQ(perf.run_duration, 0);
  }
  ASSERT_EQ(rknn_query(session.ctx(), RKNN_QUERY_PERF_RUN, &perf, sizeof perf), RKNN_SUCC);
  EXPECT_GT(perf.run_duration, 0);
}

// A stalled run succeeds late, and the runtime's own figure includes the stall.
TEST_F(EmulatedRknnTest, StalledRunSucceedsLate) {
  Session session(ModelBytes());
  std::vector<uint8_t> rgb = Picture({});
  ASSERT_EQ(SetPicture(session.ctx(), rgb), RKNN_SUCC);
  rknn_perf_run perf{-1};
  {
    rkemu::ScopedFault fault("rknn.run.stall", rkemu::FaultMode::kOnce);
    ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
    ASSERT_EQ(rknn_query(session.ctx(), RKNN_QUERY_PERF_RUN, &perf, sizeof perf), RKNN_SUCC);
    // 100000 microseconds is 100 ms. The next run, without the fault, has to stay below it, which
    // shows that the stall belonged to one run and that the figure isn't a running total.
    EXPECT_GE(perf.run_duration, 100000);
  }
  ASSERT_EQ(rknn_run(session.ctx(), nullptr), RKNN_SUCC);
  ASSERT_EQ(rknn_query(session.ctx(), RKNN_QUERY_PERF_RUN, &perf, sizeof perf), RKNN_SUCC);
  EXPECT_LT(perf.run_duration, 100000);
}

}  // namespace
