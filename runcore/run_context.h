// The state of the system around a run, which every program that writes a
// result file records beside its own rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform_libraries.h"
#include "system/clock_verdicts.h"
#include "system/cpu_load.h"
#include "system/system_state.h"

namespace tarnwick {

// The state of the system around the run, for the result file: read before
// the first measurement, sampled after every one and at the end, always
// outside the timed windows.
struct RunContext {
  std::string date;  // local time the run started, ISO 8601 with the UTC offset
  boardstate::SystemState system;
  std::vector<rkplatform::LibraryInfo> libraries;
  rkplatform::NpuVersions npu;  // from the first model that loaded; empty before
  boardstate::StateSample sample_at_start;
  std::vector<boardstate::MeasurementSample> samples_after;  // one per measurement, in run order
  boardstate::StateSample sample_at_end;
  std::vector<std::string> warnings;  // the texts of the clock and throttling WARN lines
  // Other processes' CPU use over `idle_check_seconds` before the first
  // measurement; empty when it was not sampled or /proc/stat could not be read.
  std::optional<boardstate::CpuLoad> idle_check;
  double idle_check_seconds = 0;
};

}  // namespace tarnwick
