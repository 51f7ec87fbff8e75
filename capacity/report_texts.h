// The texts of a run's report files, built from the report alone.
#pragma once

#include <string>

#include "capacity/capacity_report.h"

namespace tarnwick::capacity {

std::string BuildSummaryMarkdown(const CapacityReport& report);
std::string BuildCapacityCsv(const CapacityReport& report);
// capacity_<mode>.json: one entry per row, the main program's `context`.
std::string BuildCapacityJson(const CapacityReport& report);

}  // namespace tarnwick::capacity
