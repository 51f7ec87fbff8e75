// The texts of a soak's report files, built from the report alone.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "capacity/capacity_report.h"

namespace tarnwick::capacity {

std::string BuildSoakMarkdown(const CapacityReport& report);
// One row per interval: its figures, then every clock, zone and sensor.
std::string BuildSoakCsv(const CapacityReport& report);
// The soak's one entry of the result file: the other modes' layout, with the
// soak's summary and its intervals as a time series.
nlohmann::ordered_json SoakEntryJson(const CapacityReport& report);

}  // namespace tarnwick::capacity
