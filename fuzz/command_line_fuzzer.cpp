// Any argument vector: NUL bytes split the input into arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "benchmark/benchmark_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"rk3576-bench"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  tarnwick::BenchmarkConfig config;
  if (tarnwick::BenchmarkConfig::Parse(static_cast<int>(args.size()), argv.data(), &config) &&
      !config.help) {
    if (config.fps < 1 || config.codec_frames < 1 || config.infer_frames < 1 ||
        config.codec_warmup < 0 || config.infer_warmup < 0) {
      __builtin_trap();
    }
  }
  return 0;
}
