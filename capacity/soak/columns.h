// The clocks, zones and sensors a soak's intervals carry, in one fixed order
// for the CSV's columns and the JSON's keys: the names as first read, start
// of the soak first.
#pragma once

#include <string>
#include <vector>

#include "capacity/soak_run.h"

namespace tarnwick::capacity {

struct SoakColumns {
  std::vector<std::string> cpufreq, devfreq, thermal;
};

SoakColumns ColumnsOf(const SoakRun& run);

// The value of `name` in `values`; absent when not read.
std::optional<std::int64_t> ValueOf(const boardstate::NamedValues& values, const std::string& name);

}  // namespace tarnwick::capacity
