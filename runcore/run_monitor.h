// Watches the system around a run: reads its state before the first
// measurement, samples clocks and temperatures after every measurement and at
// the end, and logs a WARN line when the clocks were not pinned or the chip
// throttled. Everything it reads happens between measurements, never inside a
// timed window, so sampling cannot change a figure.
#pragma once

#include <string>

#include "runcore/run_context.h"
#include "system/system_state.h"

namespace tarnwick {

class RunMonitor {
 public:
  // Reads through RKBENCH_SYSTEM_ROOT when set, else the real root.
  explicit RunMonitor(RunContext* context);

  void Start();
  void AfterMeasurement(const std::string& name);
  void Finish();
  // Logs a WARN line and keeps its text for the result file.
  void Warn(const std::string& text);

 private:
  boardstate::SystemReader reader_;
  RunContext* context_;
};

}  // namespace tarnwick
