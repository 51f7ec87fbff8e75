// The readers of each part of the board's state; `root` has no trailing
// slash, so paths are root + "/sys/...".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system/internal/device_folders.h"
#include "system/system_state.h"

namespace boardstate {
namespace internal {

std::optional<std::string> ReadBoardModel(const std::string& root);
std::vector<std::string> ReadCompatible(const std::string& root);
std::optional<std::string> ReadKernel(const std::string& root);
std::optional<std::string> ReadOsPrettyName(const std::string& root);
MemoryInfo ReadMemoryInfo(const std::string& root);
// The value of a /proc line such as "MemTotal:  8025560 kB" or
// "VmRSS:  51234 kB" after its colon, when it is "<integer> kB"; nothing for
// any other value.
std::optional<std::int64_t> KilobytesOf(const std::string& value);

// Read with ReadDevices and ReadDeviceSamples.
extern const DeviceClass<CpuFreqPolicy> kCpuFreqPolicies;
extern const DeviceClass<DevfreqDevice> kDevfreqDevices;
extern const DeviceClass<ThermalZone> kThermalZones;

}  // namespace internal
}  // namespace boardstate
