// The answer lines of a soak: throughput held, hottest zone, first clock
// drop, memory, missed deadlines (streams) and energy.
#pragma once

#include <string>
#include <vector>

#include "capacity/capacity_report.h"

namespace tarnwick::capacity {

std::vector<std::string> SoakAnswerLines(const CapacityReport& report);

}  // namespace tarnwick::capacity
