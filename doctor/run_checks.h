// All checks in the report's fixed order, against one system root.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "doctor/check_result.h"

namespace rkdoctor {

struct DoctorInputs {
  std::string root = "/";  // the system root every board read goes through
  // The same board a while later, for the CPU load sample; empty: `root`
  // itself, read again once `load_interval` has passed since the first read.
  std::string later_root;
  std::chrono::milliseconds load_interval{1000};
  std::string model_dir;
};

// RKBENCH_SYSTEM_ROOT (else "/"), and RKBENCH_SYSTEM_ROOT_LATER for a second
// fixture tree that stands for the board a second later (no waiting then).
DoctorInputs InputsFromEnvironment(const std::string& model_dir);

std::vector<CheckResult> RunChecks(const DoctorInputs& inputs);

}  // namespace rkdoctor
