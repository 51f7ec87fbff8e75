// The `context` object of a result file, shared by every program that writes
// one, so that tools read the state of the system the same way from each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runcore/run_context.h"

namespace tarnwick {

// Bumped whenever a key changes meaning or goes away.
constexpr int kResultSchemaVersion = 1;

// The run's system state, samples and warnings, with `settings` (the
// program's own options) under rk3576_bench.settings.
nlohmann::ordered_json ResultContextJson(const RunContext& context,
                                         nlohmann::ordered_json settings);

// One reading of the clocks and temperatures, and each power sensor's mean
// watts, as entries and the context give them.
nlohmann::ordered_json SampleJson(const boardstate::StateSample& sample);
nlohmann::ordered_json PowerJson(const boardstate::NamedWatts& watts);

// The spread of one measurement's passes as Google Benchmark's aggregate
// entries: `<name>_mean`, `_median`, `_stddev` and `_cv` of the passes' real
// time, CPU time and rate. The cv entry's values are fractions, as Google
// Benchmark writes them; `noisy` says whether its real-time cv is above
// kNoisyCv.
struct PassFigures {
  double real_time = 0;
  double cpu_time = 0;
  double items_per_second = 0;
};

// Above this cv of the passes' real time, a measurement is called noisy.
constexpr double kNoisyCv = 0.05;

std::vector<nlohmann::ordered_json> AggregateEntriesJson(const std::string& name, std::size_t index,
                                                         const std::vector<PassFigures>& passes,
                                                         int threads = 1);

}  // namespace tarnwick
