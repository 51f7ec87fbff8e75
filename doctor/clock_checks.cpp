// The clocks, by the verdict the benchmark itself prints at start, with the
// command that pins each clock it names. Paths are the board's own, not the
// system root's: the advice is for the board.
#include <string>

#include "doctor/checks.h"
#include "system/clock_verdicts.h"

namespace rkdoctor {
namespace {

const char* const kPinning = "see README \"Pinning the clocks on an RK3576 board\"";

}  // namespace

CheckResult ClockCheck(const boardstate::SystemState& state) {
  const char* const id = "clocks";
  const char* const title = "CPU, NPU and DDR clocks";
  if (state.cpufreq.empty() && state.devfreq.empty()) {
    return {id, Status::kOk, title, "no cpufreq policies or devfreq devices to check", ""};
  }
  const std::optional<std::string> verdict = boardstate::UnpinnedClocksWarning(state);
  if (!verdict) {
    return {id, Status::kOk, title,
            std::to_string(state.cpufreq.size()) + " cpufreq policies and " +
                std::to_string(state.devfreq.size()) + " devfreq devices pinned at their maximum",
            ""};
  }
  std::string commands;
  for (const boardstate::UnpinnedClock& clock : boardstate::UnpinnedClocks(state)) {
    commands += (commands.empty() ? "" : "; ") + std::string("echo performance | sudo tee ") +
                clock.governor_node;
  }
  return {id, Status::kWarn, title, *verdict, commands + " (" + kPinning + ")"};
}

}  // namespace rkdoctor
