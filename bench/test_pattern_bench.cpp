// Test pattern fill against a memset of the same buffer, at 8k and 1080p.
// The pattern runs inside every encode loop, so its cost should stay close to
// that of merely touching the buffer. After the runs the program prints the
// pattern/memset time ratios of this run (medians with
// --benchmark_repetitions, which steadies them on a busy machine).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runcore/test_pattern.h"

namespace {

struct Size {
  const char* name;
  int width;
  int height;
  int hor_stride;
  int ver_stride;
};

constexpr Size kSizes[] = {
    {"8k", 7680, 4320, 7680, 4320},
    {"1080p", 1920, 1080, 1920, 1088},
};

std::size_t BufferBytes(const Size& size) {
  return static_cast<std::size_t>(size.hor_stride) * size.ver_stride * 3 / 2;
}

void BM_Memset(benchmark::State& state, Size size) {
  std::vector<std::uint8_t> buffer(BufferBytes(size));
  int frame = 0;
  for (auto _ : state) {
    std::memset(buffer.data(), frame++ & 0xFF, buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(buffer.size()));
}

template <void (*Fill)(void*, int, int, int, int, int)>
void BM_Pattern(benchmark::State& state, Size size) {
  std::vector<std::uint8_t> buffer(BufferBytes(size));
  int frame = 0;
  for (auto _ : state) {
    Fill(buffer.data(), size.width, size.height, size.hor_stride, size.ver_stride, frame++);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(buffer.size()));
}

// Each fill over memset at the same size; the label is the size and the fill.
std::vector<benchsupport::RatioPair> RatioPairs() {
  std::vector<benchsupport::RatioPair> pairs;
  for (const Size& size : kSizes) {
    const std::string suffix = std::string("/") + size.name;
    for (const char* fill : {"optimised", "reference"}) {
      char label[32];
      std::snprintf(label, sizeof label, "%-6s %-9s", size.name, fill);
      pairs.push_back({label, fill + suffix, "memset" + suffix});
    }
  }
  return pairs;
}

void RegisterAll() {
  for (const Size& size : kSizes) {
    const std::string suffix = std::string("/") + size.name;
    benchmark::RegisterBenchmark(("memset" + suffix).c_str(), BM_Memset, size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("optimised" + suffix).c_str(),
                                 BM_Pattern<tarnwick::FillTestPatternNv12>, size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("reference" + suffix).c_str(),
                                 BM_Pattern<tarnwick::FillTestPatternNv12Reference>, size)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchsupport::RatioReporter reporter("pattern / memset time ratio (lower is better):", 16,
                                       RatioPairs());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
