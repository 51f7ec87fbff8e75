// The readers of each part of the board's state; `root` has no trailing
// slash, so paths are root + "/sys/...".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "system/system_state.h"

namespace boardstate {
namespace internal {

std::optional<std::string> ReadBoardModel(const std::string& root);
std::vector<std::string> ReadCompatible(const std::string& root);
std::optional<std::string> ReadKernel(const std::string& root);
std::optional<std::string> ReadOsPrettyName(const std::string& root);
MemoryInfo ReadMemoryInfo(const std::string& root);

std::vector<CpuFreqPolicy> ReadCpuFreqPolicies(const std::string& root);
NamedValues ReadCpuFreqCurrent(const std::string& root);

std::vector<DevfreqDevice> ReadDevfreqDevices(const std::string& root);
NamedValues ReadDevfreqCurrent(const std::string& root);

std::vector<ThermalZone> ReadThermalZones(const std::string& root);
NamedValues ReadThermalCurrent(const std::string& root);

}  // namespace internal
}  // namespace boardstate
