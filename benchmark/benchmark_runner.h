// Everything a caller of the benchmark driver needs: the configuration, the
// catalogue records, the result rows and the statistics helpers.
#pragma once

#include "benchmark/benchmark_config.h"
#include "benchmark/profiles.h"
#include "benchmark/results.h"
#include "benchmark/statistics.h"
