#include <iostream>

#include "benchmark/benchmark_runner.h"
#include "common/interrupt.h"
#include "common/logger.h"

int main(int argc, char** argv) {
  tarnwick::BenchmarkConfig config;
  if (!tarnwick::BenchmarkConfig::Parse(argc, argv, &config)) return 1;
  if (config.help) return 0;
  osmerel::Logger::Instance().detail_info = config.detail_info;

  osmerel::InstallInterruptHandlers();
  tarnwick::BenchmarkRunner runner(config);
  tarnwick::BenchmarkReport report;
  if (!runner.Run(&report)) {
    std::cerr << "Benchmark failed: " << runner.last_error() << "\n";
    return 1;
  }
  std::cout << "Benchmark completed.\n"
            << "Markdown summary: " << report.markdown_path << "\n"
            << "Video CSV: " << report.video_csv_path << "\n"
            << "Inference CSV: " << report.inference_csv_path << "\n";
  return 0;
}
