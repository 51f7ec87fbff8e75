// The inference phase: one model, found on disk, loaded, and timed over
// whole detector calls on synthetic frames.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "benchmark/benchmark_config.h"
#include "benchmark/results.h"
#include "runcore/profiles.h"
#include "runcore/progress_observer.h"
#include "runcore/run_record.h"

namespace tarnwick {

// The first regular file named `file_name` in the model directory option,
// ./model, or ../model beside the executable; empty when there is none.
std::string FindModelPath(const BenchmarkConfig& config, const std::string& file_name);

// `npu`, when given and still empty, receives the NPU runtime and driver
// versions of the loaded model.
void RunInferenceBenchmark(const BenchmarkConfig& config, const InferenceModelProfile& model,
                           Run* result, rkplatform::NpuVersions* npu = nullptr,
                           ProgressObserver& progress = NoProgress());

// An inference of `model` with nothing measured: its name and model.
Run EmptyInferenceRun(const InferenceModelProfile& model);

// The text of the WARN line for rows whose preprocessing figure averages
// frames letterboxed on the accelerator with frames letterboxed on the CPU;
// nothing when no row does.
std::optional<std::string> MixedPreprocessWarning(const std::vector<Run>& rows);

}  // namespace tarnwick
