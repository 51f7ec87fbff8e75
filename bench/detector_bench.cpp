// The detector's CPU hot paths against their plain references and an outside
// baseline, measured in the same run.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <cstdint>
#include <random>
#include <vector>

#include "detector/internal/letterbox.h"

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

void BM_LetterboxFast(benchmark::State& state) {
  LetterboxFixture f;
  osmerel::internal::LetterboxMaps maps;
  for (auto _ : state) {
    osmerel::internal::LetterboxFast(f.image, f.info, kModelSize, f.out.data(), &maps);
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_LetterboxFast)->Unit(benchmark::kMicrosecond);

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
    libyuv::NV12ToRAW(small_y.data(), rw, small_uv.data(), ((rw + 1) / 2) * 2, dst,
                      kModelSize * 3, rw, rh);
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_LetterboxLibyuvBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
