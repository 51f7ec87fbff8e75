#include <optional>
#include <string>

#include "doctor/checks.h"

namespace rkdoctor {

CheckResult LoadCheck(const std::optional<boardstate::CpuLoad>& load) {
  const char* const id = "cpu_load";
  const char* const title = "Other processes' CPU use";
  if (!load) {
    return {id, Status::kWarn, title, "unknown: /proc/stat could not be sampled",
            "check 'top' for busy processes before a run"};
  }
  std::string finding =
      boardstate::WholePercent(load->others_percent) + " of all CPUs over the sample";
  if (!load->busiest_comm.empty()) {
    finding += ", busiest " + load->busiest_comm + " (pid " + std::to_string(load->busiest_pid) +
               ", " + boardstate::WholePercent(load->busiest_percent) + ")";
  }
  if (load->others_percent <= boardstate::kBusyOthersPercent)
    return {id, Status::kOk, title, finding, ""};
  return {id, Status::kWarn, title, finding,
          "stop it or wait for it to end before a run ('top' shows what is busy)"};
}

}  // namespace rkdoctor
