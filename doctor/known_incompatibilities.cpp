// Rows are conservative: a combination is listed only where a published
// account ties a failure to the versions, and a feature gap only as a
// warning. Keep each row's source, so that a row can be checked or retired.
#include "doctor/known_incompatibilities.h"

namespace rkdoctor {

const std::vector<Incompatibility>& KnownIncompatibilities() {
  static const std::vector<Incompatibility> table = {
      {"model_v6_needs_driver_0_9_8",
       {"2.3.0", ""},
       {"", "0.9.8"},
       Status::kFail,
       "runtime 2.3 or newer loads models of toolkit 2.3 (model format 6), which need rknpu "
       "driver 0.9.8 or newer",
       "update the kernel's rknpu driver to 0.9.8 or newer (the board image's kernel update), or "
       "use a runtime and models of toolkit 2.2 or older",
       "https://blog.gitcode.com/4d34831daaaeea739f12084b798f12c9.html"},
      {"driver_0_9_3_submit_failures",
       {"", ""},
       {"0.9.3", "0.9.4"},
       Status::kWarn,
       "rknpu driver 0.9.3 is known to fail convolution submits on Linux 6.1 (\"failed to "
       "submit!\")",
       "update the kernel's rknpu driver to 0.9.6 or newer",
       "https://blog.gitcode.com/0e8de6c5fd6216e68a1c19560360e512.html"},
      {"driver_before_rk3576_core_masks",
       {"", ""},
       {"", "0.9.6"},
       Status::kWarn,
       "rknpu driver older than 0.9.6, older than RK3576 board kernels ship: core masks across "
       "both NPU cores (rknn_set_core_mask, used by the capacity program's npu mode) may be "
       "refused",
       "update the kernel's rknpu driver to 0.9.6 or newer",
       "Rockchip RKNPU User Guide (RKNN SDK), rknn_set_core_mask; RK3576 Linux 6.1 board "
       "images"},
  };
  return table;
}

bool InRange(const std::optional<DottedVersion>& version, const VersionRange& range) {
  const bool has_low = range.at_least[0] != '\0';
  const bool has_high = range.below[0] != '\0';
  if (!has_low && !has_high) return true;
  if (!version) return false;
  if (has_low) {
    const std::optional<DottedVersion> low = ParseDottedVersion(range.at_least);
    if (low && CompareVersions(*version, *low) < 0) return false;
  }
  if (has_high) {
    const std::optional<DottedVersion> high = ParseDottedVersion(range.below);
    if (high && CompareVersions(*version, *high) >= 0) return false;
  }
  return true;
}

std::vector<const Incompatibility*> MatchIncompatibilities(
    const std::vector<Incompatibility>& table, const std::optional<DottedVersion>& runtime,
    const std::optional<DottedVersion>& driver) {
  std::vector<const Incompatibility*> matches;
  for (const Incompatibility& row : table) {
    if (InRange(runtime, row.runtime) && InRange(driver, row.driver)) matches.push_back(&row);
  }
  return matches;
}

}  // namespace rkdoctor
