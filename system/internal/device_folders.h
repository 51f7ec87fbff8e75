// The walk over a sysfs folder that holds one subfolder per device
// (cpufreq's policyN, thermal's thermal_zoneN, devfreq's devices), which
// every per-device part of the state shares. Each part describes its folder
// and what it reads from a device as a DeviceClass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system/system_state.h"

namespace boardstate {
namespace internal {

template <typename Device>
struct DeviceClass {
  // Below the root: "/sys/class/thermal".
  const char* folder;
  // When set, only the subfolders named this followed by a decimal number,
  // in number order; else every subfolder, in name order.
  const char* numbered_prefix;
  // The device's record from its folder, `folder` + "/" + `name`.
  Device (*read_device)(const std::string& folder, const std::string& name);
  // The device's node that a sample holds, and how it is read.
  const char* sample_node;
  std::optional<std::int64_t> (*read_sample)(const std::string& path);
};

// The devices' names in `folder`, ordered as DeviceClass says.
std::vector<std::string> DeviceNames(const std::string& folder, const char* numbered_prefix);

template <typename Device>
std::vector<Device> ReadDevices(const std::string& root, const DeviceClass<Device>& devices) {
  const std::string folder = root + devices.folder;
  std::vector<Device> result;
  for (const std::string& name : DeviceNames(folder, devices.numbered_prefix)) {
    result.push_back(devices.read_device(folder, name));
  }
  return result;
}

// The sample node of every device, by device name.
template <typename Device>
NamedValues ReadDeviceSamples(const std::string& root, const DeviceClass<Device>& devices) {
  const std::string folder = root + devices.folder;
  NamedValues values;
  for (const std::string& name : DeviceNames(folder, devices.numbered_prefix)) {
    values.emplace_back(name, devices.read_sample(folder + "/" + name + "/" + devices.sample_node));
  }
  return values;
}

}  // namespace internal
}  // namespace boardstate
