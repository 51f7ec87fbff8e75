// One run of rk3576-bench-capacity: checks the platform and the output
// folder, watches the system, runs the mode, and writes the reports as one
// set.
#pragma once

#include <string>

#include "capacity/capacity_options.h"
#include "capacity/capacity_report.h"

namespace tarnwick::capacity {

class CapacityRunner {
 public:
  explicit CapacityRunner(CapacityOptions options);

  // True when the reports were written and the run was not interrupted
  // (failed rows included). After an interrupt the reports of what was
  // measured are written and the result is false with kInterruptedError.
  bool Run(CapacityReport* report);
  const std::string& last_error() const { return last_error_; }

 private:
  bool WriteReports(CapacityReport* report);

  CapacityOptions options_;
  std::string last_error_;
};

}  // namespace tarnwick::capacity
