// Verdicts on the board's clocks and temperatures, for figures that may not
// describe what the hardware can do. Each verdict is one line of text (no
// newline) or nothing; control characters of names read from the board are
// shown as '?'. Frequencies are printed in the units of their nodes (kHz for
// cpufreq, Hz for devfreq), temperatures in degrees Celsius with one decimal
// (truncated, so a reading at a trip point never prints below it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "system/power_sensors.h"
#include "system/system_state.h"

namespace boardstate {

struct MeasurementSample {
  std::string measurement;  // "encode/720p/h265", "infer/yolov8n"
  StateSample sample;       // taken right after the measurement
  // Each power sensor's mean over the measured frames; empty when the board
  // has no sensor or none was read during the measurement.
  NamedWatts mean_power_w = {};
};

// A clock that is not pinned at its maximum (see UnpinnedClocksWarning).
struct UnpinnedClock {
  // "cpufreq policy0 (governor schedutil, 1416000 of 2208000 kHz)"
  std::string entry;
  // The node that pins it, as the board names it (not below the system root):
  // "/sys/devices/system/cpu/cpufreq/policy0/scaling_governor"
  std::string governor_node;
};

// Every clock of `start` that is not pinned, cpufreq policies first.
std::vector<UnpinnedClock> UnpinnedClocks(const SystemState& start);

// Nothing when every cpufreq policy and devfreq device is pinned: governor
// "performance", or "userspace", and its current frequency not below its
// maximum (the hardware maximum when known, else the policy's). A frequency
// that could not be read is not taken as below. Otherwise:
//
//   Clocks not pinned at their maximum, figures may be low and vary: <device>, <device>...
//
// with every device that is not pinned, cpufreq policies first, each as
//
//   cpufreq policy0 (governor schedutil, 1416000 of 2208000 kHz)
//   devfreq 27700000.npu (governor rknpu_ondemand)
//
// where the frequencies appear when the current one is below the maximum,
// and "governor unknown" stands for a governor that could not be read.
std::optional<std::string> UnpinnedClocksWarning(const SystemState& start);

// Nothing unless some sample shows a frequency below its start value on a
// device whose governor at the start was "performance", or a temperature at
// or above its zone's passive trip point. Otherwise:
//
//   Figures may be throttled: <measurement> (<reason>; <reason>), <measurement> (<reason>)
//
// naming each affected measurement once, in the order of `after`, with the
// reasons of all its samples, each once:
//
//   cpufreq policy4 at 1800000 kHz, 2304000 at the start
//   devfreq 27700000.npu at 600000000 Hz, 950000000 at the start
//   soc-thermal at 95.0 C, passive trip 95.0 C
//
// A zone is named by its type, or by its folder name when the type is unknown.
std::optional<std::string> ThrottlingWarning(const SystemState& start,
                                             const std::vector<MeasurementSample>& after);

}  // namespace boardstate
