#include <string>
#include <vector>

#include "system/clock_verdicts.h"
#include "system/internal/warning_text.h"

namespace boardstate {
namespace {

// What the verdict needs of a cpufreq policy or a devfreq device.
struct Clock {
  std::string label;  // "cpufreq policy0"
  const std::optional<std::string>& governor;
  std::optional<std::int64_t> current;
  std::optional<std::int64_t> maximum;  // the hardware's when known
  const char* unit;
};

Clock ClockOf(const CpuFreqPolicy& policy) {
  return {"cpufreq " + policy.name, policy.governor, policy.cur_khz,
          policy.hw_max_khz ? policy.hw_max_khz : policy.max_khz, "kHz"};
}

Clock ClockOf(const DevfreqDevice& device) {
  return {"devfreq " + device.name, device.governor, device.cur_hz,
          device.hw_max_hz ? device.hw_max_hz : device.max_hz, "Hz"};
}

// "cpufreq policy0 (governor schedutil, 1416000 of 2208000 kHz)", or nothing
// when the clock is pinned.
std::optional<std::string> UnpinnedEntry(const Clock& clock) {
  const bool below = clock.current && clock.maximum && *clock.current < *clock.maximum;
  const bool pinning_governor = clock.governor == "performance" || clock.governor == "userspace";
  if (pinning_governor && !below) return std::nullopt;
  std::string reason = "governor " + (clock.governor ? *clock.governor : "unknown");
  if (below) {
    reason += ", " + std::to_string(*clock.current) + " of " + std::to_string(*clock.maximum) +
              " " + clock.unit;
  }
  return internal::Printable(clock.label + " (" + reason + ")");
}

}  // namespace

std::optional<std::string> UnpinnedClocksWarning(const SystemState& start) {
  std::vector<std::string> entries;
  for (const CpuFreqPolicy& policy : start.cpufreq) {
    if (auto entry = UnpinnedEntry(ClockOf(policy))) entries.push_back(std::move(*entry));
  }
  for (const DevfreqDevice& device : start.devfreq) {
    if (auto entry = UnpinnedEntry(ClockOf(device))) entries.push_back(std::move(*entry));
  }
  if (entries.empty()) return std::nullopt;
  return "Clocks not pinned at their maximum, figures may be low and vary: " +
         internal::Joined(entries, ", ");
}

}  // namespace boardstate
