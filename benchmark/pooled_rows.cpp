#include "benchmark/internal/pooled_rows.h"

#include <vector>

#include "runcore/run_pooling.h"

namespace tarnwick {

void PoolPasses(BenchmarkReport* report) {
  report->rows.clear();
  if (report->passes.empty()) return;
  for (std::size_t i = 0; i < report->passes.front().runs.size(); ++i) {
    std::vector<Run> column;
    for (const BenchmarkPass& pass : report->passes) {
      if (i < pass.runs.size()) column.push_back(pass.runs[i]);
    }
    report->rows.push_back(PoolRuns(column));
  }
}

}  // namespace tarnwick
