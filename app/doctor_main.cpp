#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "doctor/build_info.h"
#include "doctor/doctor_options.h"
#include "doctor/report_json.h"
#include "doctor/report_text.h"
#include "doctor/run_checks.h"
#include "platform/platform_name.h"
#include "runcore/report_set.h"

namespace {

constexpr const char* kProgram = "rk3576-bench-doctor";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  rkdoctor::DoctorOptions options;
  std::string error;
  if (!rkdoctor::ParseDoctorOptions(args, &options, &error)) {
    std::cerr << error << "\n" << rkdoctor::DoctorUsage(kProgram);
    return 2;
  }
  if (options.help) {
    std::cout << rkdoctor::DoctorUsage(kProgram);
    return 0;
  }

  const std::vector<rkdoctor::CheckResult> results =
      rkdoctor::RunChecks(rkdoctor::InputsFromEnvironment(options.model_dir));
  std::cout << rkdoctor::TextReport(results) << std::flush;
  int status = rkdoctor::ExitStatusFor(results);

  if (!options.json_path.empty()) {
    const rkdoctor::ReportContext context{kProgram, rkdoctor::ProgramVersion(),
                                          rkplatform::PlatformName(), rkdoctor::BuildType()};
    // Written under a temporary name and renamed: a reader never sees half a report.
    errno = 0;
    std::string failure;
    if (!tarnwick::WriteReportSet({{options.json_path, rkdoctor::JsonReport(results, context),
                                    "Cannot write the JSON report to " + options.json_path}},
                                  &failure)) {
      std::cerr << failure << (errno != 0 ? std::string(": ") + std::strerror(errno) : "") << "\n";
      status = 1;
    }
  }
  return status;
}
