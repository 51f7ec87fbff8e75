#include <algorithm>
#include <string>
#include <vector>

#include "system/clock_verdicts.h"
#include "system/internal/warning_text.h"

namespace boardstate {
namespace {

using Reasons = std::vector<std::string>;

void AddOnce(Reasons* reasons, const std::string& reason) {
  if (std::find(reasons->begin(), reasons->end(), reason) == reasons->end()) {
    reasons->push_back(reason);
  }
}

// The start frequency of the named device when its governor was
// "performance": only then is a lower frequency later a throttle rather than
// the governor's choice.
template <typename Device>
std::optional<std::int64_t> PerformanceStart(const std::vector<Device>& start,
                                             const std::string& name,
                                             std::optional<std::int64_t> Device::*current) {
  for (const Device& device : start) {
    if (device.name != name) continue;
    if (device.governor != "performance") return std::nullopt;
    return device.*current;
  }
  return std::nullopt;
}

template <typename Device>
void AddFrequencyDrops(const NamedValues& sampled, const std::vector<Device>& start,
                       std::optional<std::int64_t> Device::*current, const std::string& kind,
                       const std::string& unit, Reasons* reasons) {
  for (const auto& [name, frequency] : sampled) {
    const std::optional<std::int64_t> at_start = PerformanceStart(start, name, current);
    if (!frequency || !at_start || *frequency >= *at_start) continue;
    AddOnce(reasons,
            internal::Printable(kind + " " + name + " at " + std::to_string(*frequency) + " " +
                                unit + ", " + std::to_string(*at_start) + " at the start"));
  }
}

void AddHotZones(const NamedValues& sampled, const std::vector<ThermalZone>& start,
                 Reasons* reasons) {
  for (const auto& [name, temp] : sampled) {
    for (const ThermalZone& zone : start) {
      if (zone.name != name || !temp || !zone.passive_trip_mc) continue;
      if (*temp < *zone.passive_trip_mc) continue;
      AddOnce(reasons, internal::Printable(zone.type.value_or(zone.name) + " at " +
                                           internal::FormatCelsius(*temp) + " C, passive trip " +
                                           internal::FormatCelsius(*zone.passive_trip_mc) + " C"));
    }
  }
}

struct FlaggedMeasurement {
  std::string measurement;
  Reasons reasons;
};

void Flag(const std::string& measurement, const Reasons& reasons,
          std::vector<FlaggedMeasurement>* flagged) {
  if (reasons.empty()) return;
  for (FlaggedMeasurement& earlier : *flagged) {
    if (earlier.measurement != measurement) continue;
    for (const std::string& reason : reasons) AddOnce(&earlier.reasons, reason);
    return;
  }
  flagged->push_back({measurement, reasons});
}

}  // namespace

std::optional<std::string> ThrottlingWarning(const SystemState& start,
                                             const std::vector<MeasurementSample>& after) {
  std::vector<FlaggedMeasurement> flagged;
  for (const MeasurementSample& taken : after) {
    Reasons reasons;
    AddFrequencyDrops(taken.sample.cpufreq_khz, start.cpufreq, &CpuFreqPolicy::cur_khz, "cpufreq",
                      "kHz", &reasons);
    AddFrequencyDrops(taken.sample.devfreq_hz, start.devfreq, &DevfreqDevice::cur_hz, "devfreq",
                      "Hz", &reasons);
    AddHotZones(taken.sample.thermal_mc, start.thermal, &reasons);
    Flag(taken.measurement, reasons, &flagged);
  }
  if (flagged.empty()) return std::nullopt;
  std::vector<std::string> entries;
  for (const FlaggedMeasurement& entry : flagged) {
    entries.push_back(internal::Printable(entry.measurement) + " (" +
                      internal::Joined(entry.reasons, "; ") + ")");
  }
  return "Figures may be throttled: " + internal::Joined(entries, ", ");
}

}  // namespace boardstate
