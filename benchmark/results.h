// The report of one run of the main program: its passes, the rows that pool
// them, and where the reports went.
#pragma once

#include <string>
#include <vector>

#include "runcore/profiles.h"
#include "runcore/run_context.h"
#include "runcore/run_record.h"

namespace tarnwick {

// The runs of one pass over the whole sequence of measurements, in the order
// they were measured.
struct BenchmarkPass {
  std::vector<Run> runs;
};

struct BenchmarkReport {
  // Every pass's runs, in run order. The rows below pool them measurement by
  // measurement; with one pass they are that pass's runs.
  std::vector<BenchmarkPass> passes;
  std::vector<Run> rows;
  std::vector<std::string> notices;
  std::string markdown_path;
  std::string video_csv_path;
  std::string inference_csv_path;
  std::string json_path;
  RunContext context;
};

}  // namespace tarnwick
