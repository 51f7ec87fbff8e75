#include <cmath>
#include <string>

#include "doctor/checks.h"

namespace rkdoctor {
namespace {

// Above this share of all CPUs, other processes take enough from the codecs'
// feeding threads and the post-processing to move the figures.
constexpr double kBusyPercent = 10.0;

std::string Percent(double value) {
  return std::to_string(static_cast<int>(std::lround(value))) + "%";
}

}  // namespace

CheckResult LoadCheck(const boardstate::CpuReading& before, const boardstate::CpuReading& after,
                      std::int64_t own_pid) {
  const char* const id = "cpu_load";
  const char* const title = "Other processes' CPU use";
  const std::optional<boardstate::CpuLoad> load = boardstate::LoadBetween(before, after, own_pid);
  if (!load) {
    return {id, Status::kWarn, title, "unknown: /proc/stat could not be sampled",
            "check 'top' for busy processes before a run"};
  }
  std::string finding = Percent(load->others_percent) + " of all CPUs over the sample";
  if (!load->busiest_comm.empty()) {
    finding += ", busiest " + load->busiest_comm + " (pid " + std::to_string(load->busiest_pid) +
               ", " + Percent(load->busiest_percent) + ")";
  }
  if (load->others_percent <= kBusyPercent) return {id, Status::kOk, title, finding, ""};
  return {id, Status::kWarn, title, finding,
          "stop it or wait for it to end before a run ('top' shows what is busy)"};
}

}  // namespace rkdoctor
