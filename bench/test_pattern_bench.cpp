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

#include "benchmark/internal/test_pattern.h"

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
    Fill(buffer.data(), size.width, size.height, size.hor_stride,
         size.ver_stride, frame++);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(buffer.size()));
}

// CPU time: single-threaded kernels, often measured on machines shared with
// builds, where wall time mostly shows the other load.
// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions the median stands for the benchmark;
    // otherwise its single run does.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate &&
                          run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration &&
                          run.repetitions <= 1;
      if (median || single) {
        seconds_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\npattern / memset time ratio (lower is better):\n");
    for (const Size& size : kSizes) {
      const std::string suffix = std::string("/") + size.name;
      const double memset_time = Find("memset" + suffix);
      if (memset_time <= 0) continue;
      for (const char* fill : {"optimised", "reference"}) {
        const double fill_time = Find(std::string(fill) + suffix);
        if (fill_time <= 0) continue;
        std::printf("  %-6s %-9s %6.2fx\n", size.name, fill,
                    fill_time / memset_time);
      }
    }
  }

 private:
  double Find(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> seconds_;
};

void RegisterAll() {
  for (const Size& size : kSizes) {
    const std::string suffix = std::string("/") + size.name;
    benchmark::RegisterBenchmark(("memset" + suffix).c_str(), BM_Memset, size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("optimised" + suffix).c_str(),
                                 BM_Pattern<tarnwick::FillTestPatternNv12>,
                                 size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("reference" + suffix).c_str(),
        BM_Pattern<tarnwick::FillTestPatternNv12Reference>, size)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
