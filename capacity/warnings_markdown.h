// The closing sections that the capacity and the soak summaries share.
#pragma once

#include <string>

#include "capacity/capacity_report.h"

namespace tarnwick::capacity {

// The run's WARN lines and its notices, each section only when it has lines.
std::string WarningsAndNoticesMarkdown(const CapacityReport& report);

}  // namespace tarnwick::capacity
