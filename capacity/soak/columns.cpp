/*
 * Collects the names that occur anywhere in a soak, so that the CSV and JSON writers can give
 * every interval the same columns, and looks a value up by name for them.
 */
#include "capacity/soak/columns.h"

#include <algorithm>

namespace tarnwick::capacity {
namespace {

void AddNames(const boardstate::NamedValues& values, std::vector<std::string>* names) {
  for (const auto& entry : values) {
    // The linear search keeps names in the order first seen, which a sorted set would lose.
    if (std::find(names->begin(), names->end(), entry.first) == names->end()) {
      names->push_back(entry.first);
    }
  }
}

void AddSample(const boardstate::StateSample& sample, SoakColumns* columns) {
  AddNames(sample.cpufreq_khz, &columns->cpufreq);
  AddNames(sample.devfreq_hz, &columns->devfreq);
  AddNames(sample.thermal_mc, &columns->thermal);
}

}  // namespace

SoakColumns ColumnsOf(const SoakRun& run) {
  SoakColumns columns;
  AddSample(run.clocks_at_start, &columns);
  for (const SoakInterval& interval : run.intervals) AddSample(interval.clocks, &columns);
  return columns;
}

std::optional<std::int64_t> ValueOf(const boardstate::NamedValues& values,
                                    const std::string& name) {
  for (const auto& [known, value] : values) {
    // A known name whose reading failed gives the same empty result as an unknown name.
    if (known == name) return value;
  }
  return std::nullopt;
}

}  // namespace tarnwick::capacity
