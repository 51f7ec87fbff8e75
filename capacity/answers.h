// The answer lines that open a run's summary and end its console output: one
// line per question the mode asked.
#pragma once

#include <string>
#include <vector>

#include "capacity/capacity_report.h"

namespace tarnwick::capacity {

std::vector<std::string> AnswerLines(const CapacityReport& report);

}  // namespace tarnwick::capacity
