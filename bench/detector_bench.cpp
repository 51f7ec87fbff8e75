// The detector's CPU hot paths against their plain references and an outside
// baseline, measured in the same run.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "detector/internal/cpu_features.h"
#include "detector/internal/detections.h"
#include "detector/internal/letterbox.h"
#include "detector/internal/tensor_decode.h"

namespace {

using osmerel::internal::ChromaLayout;
using osmerel::internal::LetterboxInfo;
using osmerel::internal::SemiPlanarImage;

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
constexpr int kModelSize = 640;

struct LetterboxFixture {
  std::vector<std::uint8_t> frame;
  SemiPlanarImage image;
  LetterboxInfo info;
  std::vector<std::uint8_t> out;

  LetterboxFixture() {
    frame.resize(kFrameWidth * kFrameHeight * 3 / 2);
    std::mt19937 random(7);
    for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
    image.data = frame.data();
    image.width = kFrameWidth;
    image.height = kFrameHeight;
    image.hor_stride = kFrameWidth;
    image.ver_stride = kFrameHeight;
    image.layout = ChromaLayout::kNv12;
    info = osmerel::internal::ComputeLetterbox(kFrameWidth, kFrameHeight, kModelSize, kModelSize);
    out.assign(kModelSize * kModelSize * 3, 114);
  }
};

void BM_LetterboxReference(benchmark::State& state) {
  LetterboxFixture f;
  for (auto _ : state) {
    osmerel::internal::LetterboxReference(f.image, f.info, kModelSize, f.out.data());
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_LetterboxReference)->Unit(benchmark::kMicrosecond);

// Refuses to time a kernel that does not give the reference's bytes.
void CheckLetterboxKernel(osmerel::internal::InstructionSet kernel) {
  LetterboxFixture reference, fast;
  osmerel::internal::LetterboxReference(reference.image, reference.info, kModelSize,
                                        reference.out.data());
  osmerel::internal::LetterboxMaps maps;
  osmerel::internal::LetterboxFast(fast.image, fast.info, kModelSize, fast.out.data(), &maps,
                                   kernel);
  if (fast.out != reference.out) {
    std::fprintf(stderr, "letterbox kernel %s disagrees with the reference\n",
                 osmerel::internal::InstructionSetName(kernel));
    std::abort();
  }
}

void RunLetterboxFast(benchmark::State& state, osmerel::internal::InstructionSet kernel) {
  if (!osmerel::internal::InstructionSetSupported(kernel)) {
    state.SkipWithError("kernel not supported on this CPU");
    return;
  }
  CheckLetterboxKernel(kernel);
  LetterboxFixture f;
  osmerel::internal::LetterboxMaps maps;
  for (auto _ : state) {
    osmerel::internal::LetterboxFast(f.image, f.info, kModelSize, f.out.data(), &maps, kernel);
    benchmark::DoNotOptimize(f.out.data());
  }
}

// The kernel the engine uses on this CPU.
void BM_LetterboxFast(benchmark::State& state) {
  RunLetterboxFast(state, osmerel::internal::FastestInstructionSet());
}
BENCHMARK(BM_LetterboxFast)->Unit(benchmark::kMicrosecond);

// The kernel of CPUs without a vector one.
void BM_LetterboxFastPortable(benchmark::State& state) {
  RunLetterboxFast(state, osmerel::internal::InstructionSet::kPortable);
}
BENCHMARK(BM_LetterboxFastPortable)->Unit(benchmark::kMicrosecond);

// Baseline: nearest-neighbour scale of the NV12 planes, then conversion of
// the small picture to R,G,B bytes, straight into the letterbox rows.
void BM_LetterboxLibyuvBaseline(benchmark::State& state) {
  LetterboxFixture f;
  const int rw = f.info.resized_width;
  const int rh = f.info.resized_height;
  std::vector<std::uint8_t> small_y(rw * rh);
  std::vector<std::uint8_t> small_uv(((rw + 1) / 2) * 2 * ((rh + 1) / 2));
  const std::uint8_t* uv = f.frame.data() + kFrameWidth * kFrameHeight;
  std::uint8_t* dst = f.out.data() + (f.info.pad_y * kModelSize + f.info.pad_x) * 3;
  for (auto _ : state) {
    libyuv::NV12Scale(f.frame.data(), kFrameWidth, uv, kFrameWidth, kFrameWidth, kFrameHeight,
                      small_y.data(), rw, small_uv.data(), ((rw + 1) / 2) * 2, rw, rh,
                      libyuv::kFilterNone);
    libyuv::NV12ToRAW(small_y.data(), rw, small_uv.data(), ((rw + 1) / 2) * 2, dst, kModelSize * 3,
                      rw, rh);
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_LetterboxLibyuvBaseline)->Unit(benchmark::kMicrosecond);

// ---- post-processing of the default model's outputs ----

using osmerel::DetectionBox;
using osmerel::internal::BranchTensors;
using osmerel::internal::CandidateBox;
using osmerel::internal::TensorView;

constexpr int kGrids[3] = {80, 40, 20};
constexpr int kBoxChannels = 64;
constexpr int kClasses = 80;
constexpr float kThreshold = 0.25f;

// Quantisation of a calibrated INT8 model, per branch.
struct BranchQuantisation {
  int box_zp;
  float box_scale;
  float class_scale;
  float sum_scale;
};
constexpr BranchQuantisation kQuantisation[3] = {
    {-58, 0.118f, 0.003921f, 0.003910f},
    {-45, 0.094f, 0.003840f, 0.003500f},
    {-34, 0.083f, 0.003690f, 0.003100f},
};

std::int8_t Quantise(float value, int zp, float scale) {
  const long q = std::lround(value / scale) + zp;
  return static_cast<std::int8_t>(q < -128 ? -128 : (q > 127 ? 127 : q));
}

// The nine INT8 NCHW outputs with about 1% of the cells holding an object.
struct ModelOutputs {
  std::vector<std::int8_t> box[3], scores[3], sums[3];
  BranchTensors tensors[3];

  ModelOutputs() {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> logit(-4.0f, 4.0f);
    std::uniform_real_distribution<float> faint(0.0f, 0.004f);
    for (int b = 0; b < 3; ++b) {
      const int grid = kGrids[b];
      const int cells = grid * grid;
      const BranchQuantisation& q = kQuantisation[b];
      box[b].resize(static_cast<size_t>(kBoxChannels) * cells);
      scores[b].resize(static_cast<size_t>(kClasses) * cells);
      sums[b].resize(cells);
      for (auto& v : box[b]) v = Quantise(logit(random), q.box_zp, q.box_scale);
      for (int cell = 0; cell < cells; ++cell) {
        float sum = 0.0f;
        const bool object = random() % 100 == 0;
        const int object_class = static_cast<int>(random() % kClasses);
        for (int j = 0; j < kClasses; ++j) {
          const float score = object && j == object_class ? 0.9f : faint(random);
          scores[b][static_cast<size_t>(j) * cells + cell] = Quantise(score, -128, q.class_scale);
          sum += score;
        }
        sums[b][cell] = Quantise(std::min(sum, 1.0f), -128, q.sum_scale);
      }
      BranchTensors& t = tensors[b];
      t.box = View(box[b].data(), kBoxChannels, grid, q.box_zp, q.box_scale);
      t.scores = View(scores[b].data(), kClasses, grid, -128, q.class_scale);
      t.has_score_sum = true;
      t.score_sum = View(sums[b].data(), 1, grid, -128, q.sum_scale);
    }
  }

  static TensorView View(const std::int8_t* data, int channels, int grid, int zp, float scale) {
    TensorView view;
    view.data = data;
    view.type = osmerel::internal::kInt8;
    view.nhwc = false;
    view.dims[0] = 1;
    view.dims[1] = channels;
    view.dims[2] = grid;
    view.dims[3] = grid;
    view.zero_point = zp;
    view.scale = scale;
    return view;
  }
};

const ModelOutputs& Outputs() {
  static const ModelOutputs outputs;
  return outputs;
}

void FinishFrame(std::vector<CandidateBox>* candidates, std::vector<DetectionBox>* detections) {
  osmerel::internal::ApplyNms(0.45f, candidates);
  osmerel::internal::LetterboxInfo identity;
  osmerel::internal::ConvertToDetections(*candidates, identity, 640, 640, detections);
}

// Baseline 1: every tensor dequantised to floats first, then scanned.
struct DequantisedOutputs {
  std::vector<float> box[3], scores[3], sums[3];
};

void DequantiseEverything(const ModelOutputs& outputs, DequantisedOutputs* floats,
                          std::vector<DetectionBox>* detections) {
  std::vector<CandidateBox> candidates;
  for (int b = 0; b < 3; ++b) {
    const BranchTensors& t = outputs.tensors[b];
    const auto dequantise = [](const std::vector<std::int8_t>& q, const TensorView& view,
                               std::vector<float>* out) {
      out->resize(q.size());
      for (size_t i = 0; i < q.size(); ++i) {
        (*out)[i] = static_cast<float>(q[i] - view.zero_point) * view.scale;
      }
    };
    dequantise(outputs.box[b], t.box, &floats->box[b]);
    dequantise(outputs.scores[b], t.scores, &floats->scores[b]);
    dequantise(outputs.sums[b], t.score_sum, &floats->sums[b]);
    BranchTensors f = t;
    f.box.data = floats->box[b].data();
    f.box.type = osmerel::internal::kFloat32;
    f.scores.data = floats->scores[b].data();
    f.scores.type = osmerel::internal::kFloat32;
    f.score_sum.data = floats->sums[b].data();
    f.score_sum.type = osmerel::internal::kFloat32;
    osmerel::internal::ScanBranchReference(f, {640, kThreshold}, &candidates);
  }
  FinishFrame(&candidates, detections);
}

// Baseline 2: a plain scan that gates cells and compares class scores on the
// raw INT8 values and dequantises only the boxes of the cells it keeps.
std::int8_t FirstCodeAbove(float threshold, int zp, float scale, bool or_equal) {
  for (int q = -128; q < 128; ++q) {
    const float value = static_cast<float>(q - zp) * scale;
    if (or_equal ? !(value < threshold) : value > threshold) return static_cast<std::int8_t>(q);
  }
  return 127;
}

void Int8GatedReference(const ModelOutputs& outputs, std::vector<DetectionBox>* detections) {
  std::vector<CandidateBox> candidates;
  for (int b = 0; b < 3; ++b) {
    const BranchTensors& t = outputs.tensors[b];
    const int grid = kGrids[b];
    const int cells = grid * grid;
    const std::int8_t* box = outputs.box[b].data();
    const std::int8_t* scores = outputs.scores[b].data();
    const std::int8_t* sums = outputs.sums[b].data();
    const std::int8_t gate =
        FirstCodeAbove(kThreshold, t.score_sum.zero_point, t.score_sum.scale, true);
    const std::int8_t pass = FirstCodeAbove(kThreshold, t.scores.zero_point, t.scores.scale, false);
    const float stride = static_cast<float>(640 / grid);
    for (int cell = 0; cell < cells; ++cell) {
      if (sums[cell] < gate) continue;
      int best = pass - 1;
      int best_class = -1;
      for (int j = 0; j < kClasses; ++j) {
        const int q = scores[static_cast<size_t>(j) * cells + cell];
        if (q > best) {
          best = q;
          best_class = j;
        }
      }
      if (best_class < 0) continue;
      float values[kBoxChannels];
      for (int c = 0; c < kBoxChannels; ++c) {
        values[c] =
            static_cast<float>(box[static_cast<size_t>(c) * cells + cell] - t.box.zero_point) *
            t.box.scale;
      }
      float d[4];
      for (int side = 0; side < 4; ++side) {
        d[side] = osmerel::internal::DecodeDistance(values + side * 16, 16);
      }
      const float col = static_cast<float>(cell % grid);
      const float row = static_cast<float>(cell / grid);
      CandidateBox candidate;
      candidate.x = (col - d[0] + 0.5f) * stride;
      candidate.y = (row - d[1] + 0.5f) * stride;
      candidate.width = (col + d[2] + 0.5f) * stride - candidate.x;
      candidate.height = (row + d[3] + 0.5f) * stride - candidate.y;
      candidate.score = static_cast<float>(best - t.scores.zero_point) * t.scores.scale;
      candidate.class_id = best_class;
      candidates.push_back(candidate);
    }
  }
  FinishFrame(&candidates, detections);
}

void PlainReference(const ModelOutputs& outputs, std::vector<DetectionBox>* detections) {
  std::vector<CandidateBox> candidates;
  for (const BranchTensors& t : outputs.tensors) {
    osmerel::internal::ScanBranchReference(t, {640, kThreshold}, &candidates);
  }
  FinishFrame(&candidates, detections);
}

void Optimised(const ModelOutputs& outputs, osmerel::internal::ScanScratch* scratch,
               std::vector<DetectionBox>* detections) {
  std::vector<CandidateBox> candidates;
  for (const BranchTensors& t : outputs.tensors) {
    osmerel::internal::ScanBranch(t, {640, kThreshold}, scratch, &candidates);
  }
  FinishFrame(&candidates, detections);
}

bool SameDetections(const std::vector<DetectionBox>& a, const std::vector<DetectionBox>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width ||
        a[i].height != b[i].height || a[i].class_id != b[i].class_id || a[i].score != b[i].score) {
      return false;
    }
  }
  return true;
}

// Refuses to time variants that do not agree.
void CheckAgreement() {
  static bool checked = false;
  if (checked) return;
  checked = true;
  std::vector<DetectionBox> plain, dequantised, gated, optimised;
  DequantisedOutputs floats;
  osmerel::internal::ScanScratch scratch;
  PlainReference(Outputs(), &plain);
  DequantiseEverything(Outputs(), &floats, &dequantised);
  Int8GatedReference(Outputs(), &gated);
  Optimised(Outputs(), &scratch, &optimised);
  if (plain.empty() || !SameDetections(plain, dequantised) || !SameDetections(plain, gated) ||
      !SameDetections(plain, optimised)) {
    std::fprintf(stderr, "post-processing variants disagree (%zu %zu %zu %zu detections)\n",
                 plain.size(), dequantised.size(), gated.size(), optimised.size());
    std::abort();
  }
}

void BM_PostProcessDequantiseEverything(benchmark::State& state) {
  CheckAgreement();
  DequantisedOutputs floats;
  std::vector<DetectionBox> detections;
  for (auto _ : state) {
    DequantiseEverything(Outputs(), &floats, &detections);
    benchmark::DoNotOptimize(detections.data());
  }
}
BENCHMARK(BM_PostProcessDequantiseEverything)->Unit(benchmark::kMicrosecond);

void BM_PostProcessPlainReference(benchmark::State& state) {
  CheckAgreement();
  std::vector<DetectionBox> detections;
  for (auto _ : state) {
    PlainReference(Outputs(), &detections);
    benchmark::DoNotOptimize(detections.data());
  }
}
BENCHMARK(BM_PostProcessPlainReference)->Unit(benchmark::kMicrosecond);

void BM_PostProcessInt8GatedReference(benchmark::State& state) {
  CheckAgreement();
  std::vector<DetectionBox> detections;
  for (auto _ : state) {
    Int8GatedReference(Outputs(), &detections);
    benchmark::DoNotOptimize(detections.data());
  }
}
BENCHMARK(BM_PostProcessInt8GatedReference)->Unit(benchmark::kMicrosecond);

void BM_PostProcessOptimised(benchmark::State& state) {
  CheckAgreement();
  osmerel::internal::ScanScratch scratch;
  std::vector<DetectionBox> detections;
  for (auto _ : state) {
    Optimised(Outputs(), &scratch, &detections);
    benchmark::DoNotOptimize(detections.data());
  }
}
BENCHMARK(BM_PostProcessOptimised)->Unit(benchmark::kMicrosecond);

std::vector<benchsupport::RatioPair> RatioPairs() {
  const std::string fastest =
      std::string("letterbox: ") +
      osmerel::internal::InstructionSetName(osmerel::internal::FastestInstructionSet()) +
      " kernel / libyuv NV12Scale+NV12ToRAW";
  return {
      {fastest, "BM_LetterboxFast", "BM_LetterboxLibyuvBaseline"},
      {"letterbox: portable optimised / libyuv", "BM_LetterboxFastPortable",
       "BM_LetterboxLibyuvBaseline"},
      {"letterbox: reference / optimised", "BM_LetterboxReference", "BM_LetterboxFast"},
      {"post-process: optimised / INT8-gated reference", "BM_PostProcessOptimised",
       "BM_PostProcessInt8GatedReference"},
      {"post-process: dequantise-everything / optimised", "BM_PostProcessDequantiseEverything",
       "BM_PostProcessOptimised"},
  };
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchsupport::RatioReporter reporter("time ratios (lower is better):", 52, RatioPairs());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
