// A run as an entry of Google Benchmark's `benchmarks` list, the one form
// every program's result file gives its measurements.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

#include "runcore/run_context.h"
#include "runcore/run_record.h"

namespace tarnwick {

// A pass is an iteration run whose real time is its mean latency; a failed one
// carries its error, and the platform's cause of it where one is known. Its
// `samples_after` are the clocks and temperatures read after that pass of the
// measurement, and its `power_w` (only where power sensors were read during
// it) each sensor's mean watts. The counters of the run's kind follow.
//
// A pooled run is the aggregate `<name>_pooled` (aggregate_name "pooled"):
// the figures of every frame of every pass, exactly as the Markdown and CSV
// rows show them, so that readers take the row from the file rather than
// pool the passes again by a rule of their own.
nlohmann::ordered_json RunEntryJson(const Run& run, std::size_t index, const RunContext& context);

}  // namespace tarnwick
