// What a soak recorded: one record per interval of the run, read between
// frames by the harness's own thread, and the figures of the whole soak. The
// summary and the report writers only read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capacity/harness/harness.h"
#include "runcore/run_record.h"
#include "system/system_state.h"

namespace tarnwick::capacity {

// One sensor's readings over an interval; absent when none could be read.
struct PowerFigures {
  std::optional<double> mean_w;
  std::optional<double> peak_w;
};

struct SoakInterval {
  int index = 0;         // 1-based
  double start_s = 0.0;  // since frame 0 was due
  double end_s = 0.0;
  std::int64_t items = 0;   // frames or inferences finished in the interval
  std::int64_t missed = 0;  // of those, the ones that finished after their deadline
  double mean_ms = 0.0;
  double p95_ms = 0.0;
  std::uint64_t latency_sum_us = 0;
  boardstate::StateSample clocks;  // read at the interval's end
  std::optional<std::int64_t> rss_kb;
  std::optional<std::int64_t> cma_free_kb;
  std::vector<PowerFigures> power;  // in the order of SoakRun::power_sensors

  double Seconds() const { return end_s - start_s; }
  double Rate() const { return Seconds() > 0 ? static_cast<double>(items) / Seconds() : 0.0; }
};

struct SoakRun {
  std::string cores;                        // npu: the core configuration that ran
  std::string cores_choice;                 // npu: how it was chosen, for the notices
  boardstate::StateSample clocks_at_start;  // the reference of every clock drop
  std::vector<std::string> power_sensors;   // empty: the board has none
  std::vector<SoakInterval> intervals;
  Run figures = ConfigurationNotRun();  // the harness's verdict on the whole soak
};

}  // namespace tarnwick::capacity
