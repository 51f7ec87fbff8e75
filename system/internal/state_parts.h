// The readers of each part of the board's state; `root` has no trailing
// slash, so paths are root + "/sys/...".
#pragma once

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

// Read with ReadDevices and ReadDeviceSamples.
extern const DeviceClass<CpuFreqPolicy> kCpuFreqPolicies;
extern const DeviceClass<DevfreqDevice> kDevfreqDevices;
extern const DeviceClass<ThermalZone> kThermalZones;

}  // namespace internal
}  // namespace boardstate
