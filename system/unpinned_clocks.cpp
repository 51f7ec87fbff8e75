#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/clock_verdicts.h"
#include "system/internal/clock_nodes.h"
#include "system/internal/warning_text.h"

namespace boardstate {
namespace {

// What one kind of clock is called, counted in, and pinned by.
struct ClockKind {
  const char* label;  // "cpufreq"
  const char* unit;   // "kHz"
  const char* folder;
  const char* governor_node;
};

constexpr ClockKind kCpuFreq = {"cpufreq", "kHz", internal::kCpuFreqFolder,
                                internal::kCpuFreqGovernor};
constexpr ClockKind kDevfreq = {"devfreq", "Hz", internal::kDevfreqFolder,
                                internal::kDevfreqGovernor};

// What the verdict needs of a cpufreq policy or a devfreq device.
struct Clock {
  const ClockKind& kind;
  const std::string& name;
  const std::optional<std::string>& governor;
  std::optional<std::int64_t> current;
  std::optional<std::int64_t> maximum;  // the hardware's when known
};

Clock ClockOf(const CpuFreqPolicy& policy) {
  return {kCpuFreq, policy.name, policy.governor, policy.cur_khz,
          policy.hw_max_khz ? policy.hw_max_khz : policy.max_khz};
}

Clock ClockOf(const DevfreqDevice& device) {
  return {kDevfreq, device.name, device.governor, device.cur_hz,
          device.hw_max_hz ? device.hw_max_hz : device.max_hz};
}

// "cpufreq policy0 (governor schedutil, 1416000 of 2208000 kHz)", or nothing
// when the clock is pinned.
std::optional<UnpinnedClock> Unpinned(const Clock& clock) {
  const bool below = clock.current && clock.maximum && *clock.current < *clock.maximum;
  const bool pinning_governor = clock.governor == "performance" || clock.governor == "userspace";
  if (pinning_governor && !below) return std::nullopt;
  std::string reason = "governor " + (clock.governor ? *clock.governor : "unknown");
  if (below) {
    reason += ", " + std::to_string(*clock.current) + " of " + std::to_string(*clock.maximum) +
              " " + clock.kind.unit;
  }
  const std::string label = std::string(clock.kind.label) + " " + clock.name;
  return UnpinnedClock{
      internal::Printable(label + " (" + reason + ")"),
      std::string(clock.kind.folder) + "/" + clock.name + "/" + clock.kind.governor_node};
}

}  // namespace

std::vector<UnpinnedClock> UnpinnedClocks(const SystemState& start) {
  std::vector<UnpinnedClock> clocks;
  for (const CpuFreqPolicy& policy : start.cpufreq) {
    if (auto clock = Unpinned(ClockOf(policy))) clocks.push_back(std::move(*clock));
  }
  for (const DevfreqDevice& device : start.devfreq) {
    if (auto clock = Unpinned(ClockOf(device))) clocks.push_back(std::move(*clock));
  }
  return clocks;
}

std::optional<std::string> UnpinnedClocksWarning(const SystemState& start) {
  std::vector<std::string> entries;
  for (UnpinnedClock& clock : UnpinnedClocks(start)) entries.push_back(std::move(clock.entry));
  if (entries.empty()) return std::nullopt;
  return "Clocks not pinned at their maximum, figures may be low and vary: " +
         internal::Joined(entries, ", ");
}

}  // namespace boardstate
