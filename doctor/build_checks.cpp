#include <string>

#include "doctor/build_info.h"
#include "doctor/checks.h"
#include "platform/platform_name.h"

namespace rkdoctor {
namespace {

// The build types CMake compiles with optimisation.
bool Optimised(const std::string& type) {
  return type == "Release" || type == "RelWithDebInfo" || type == "MinSizeRel";
}

}  // namespace

std::vector<CheckResult> BuildChecks() {
  std::vector<CheckResult> results;
  if (std::string(rkplatform::PlatformName()) == "vendor") {
    results.push_back(
        {"platform", Status::kOk, "Platform", "vendor SDK (MPP, RGA, RKNN runtime)", ""});
  } else {
    results.push_back({"platform", Status::kWarn, "Platform",
                       "emulated: figures are a software emulation on the host CPU, not RK3576 "
                       "hardware",
                       "build on the board against the vendor SDK (see README \"Natively on the "
                       "board, against the vendor SDK\")"});
  }
  const std::string type = BuildType();
  if (Optimised(type)) {
    results.push_back({"build_type", Status::kOk, "Build type", type, ""});
  } else {
    results.push_back(
        {"build_type", Status::kWarn, "Build type",
         (type.empty() ? std::string("none") : type) + ": unoptimised, figures mean little",
         "configure with -DCMAKE_BUILD_TYPE=RelWithDebInfo (see README \"Build "
         "options\")"});
  }
  results.push_back({"version", Status::kOk, "Program version", ProgramVersion(), ""});
  return results;
}

}  // namespace rkdoctor
