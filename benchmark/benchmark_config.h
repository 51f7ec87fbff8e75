// The parsed command line: what to measure, how often, and where to write.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

struct BenchmarkConfig {
  std::string output_dir = "benchmark_results";
  std::string model_dir;
  std::vector<std::string> resolutions;  // empty selects every resolution
  std::vector<std::string> models;       // empty selects every model
  int fps = 30;
  int codec_warmup = 20;
  int codec_frames = 120;
  int infer_warmup = 20;
  int infer_frames = 200;
  // Passes over the whole sequence of measurements; the reports pool them.
  int repetitions = 1;
  bool detail_info = false;
  bool help = false;

  // Fills *config (default-initialised by the caller) from the command line.
  // Returns false for a null config or a rejected option (the usage text has
  // then been printed); true otherwise, also after the help option.
  static bool Parse(int argc, char** argv, BenchmarkConfig* config);

  // Writes the usage text to standard output; `program` is the name shown.
  static void PrintUsage(const char* program);
};

}  // namespace tarnwick
