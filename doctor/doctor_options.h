// The doctor's command line.
#pragma once

#include <string>
#include <vector>

namespace rkdoctor {

struct DoctorOptions {
  std::string model_dir;  // first folder searched for models
  std::string json_path;  // empty: no JSON report
  bool help = false;
};

// False with `*error` set on an unknown option, a missing value or a stray
// argument. "--name value" and "--name=value" are both accepted.
bool ParseDoctorOptions(const std::vector<std::string>& args, DoctorOptions* options,
                        std::string* error);

std::string DoctorUsage(const char* program);

}  // namespace rkdoctor
