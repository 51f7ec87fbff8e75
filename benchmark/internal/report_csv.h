// The two CSV reports of a run. Numbers are written the same way whatever
// locale the process or its user has set.
#pragma once

#include <string>

#include "benchmark/results.h"

namespace tarnwick {

// One table for encode and decode rows (encode rows first, each kind in
// report order); the columns of the other kind hold neutral values.
std::string BuildVideoCsv(const BenchmarkReport& report);

// One line per inference result, in report order.
std::string BuildInferenceCsv(const BenchmarkReport& report);

}  // namespace tarnwick
