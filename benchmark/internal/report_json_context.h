// The `context` object of a result file, shared by every program that writes
// one, so that tools read the state of the system the same way from each.
#pragma once

#include <nlohmann/json.hpp>

#include "benchmark/results.h"

namespace tarnwick {

// The run's system state, samples and warnings, with `settings` (the
// program's own options) under rk3576_bench.settings.
nlohmann::ordered_json ResultContextJson(const RunContext& context,
                                         nlohmann::ordered_json settings);

nlohmann::ordered_json StateSampleJson(const boardstate::StateSample& sample);

}  // namespace tarnwick
