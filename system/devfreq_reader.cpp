#include <string>

#include "system/internal/clock_nodes.h"
#include "system/internal/device_folders.h"
#include "system/internal/node_file.h"
#include "system/internal/state_parts.h"

namespace boardstate {
namespace internal {
namespace {

// The highest valid entry of the space-separated list; entries that are not
// frequencies are passed over.
std::optional<std::int64_t> HighestFrequency(const std::string& path) {
  const std::optional<std::string> list = ReadNodeFile(path);
  if (!list) return std::nullopt;
  std::optional<std::int64_t> highest;
  for (const std::string& word : SplitText(*list, " \t\n")) {
    const std::optional<std::int64_t> frequency = ValidFrequency(ParseInteger(word));
    if (frequency && (!highest || *frequency > *highest)) highest = frequency;
  }
  return highest;
}

DevfreqDevice ReadDevice(const std::string& folder, const std::string& name) {
  const std::string node = folder + "/" + name + "/";
  DevfreqDevice device;
  device.name = name;
  device.governor = ReadTextNode(node + kDevfreqGovernor);
  device.cur_hz = ReadFrequencyNode(node + "cur_freq");
  device.min_hz = ReadFrequencyNode(node + "min_freq");
  device.max_hz = ReadFrequencyNode(node + "max_freq");
  device.hw_max_hz = HighestFrequency(node + "available_frequencies");
  return device;
}

}  // namespace

// Devices are named after their drivers ("dmc", "27800000.gpu"): every
// subfolder is one.
const DeviceClass<DevfreqDevice> kDevfreqDevices = {kDevfreqFolder, nullptr, ReadDevice, "cur_freq",
                                                    ReadFrequencyNode};

}  // namespace internal
}  // namespace boardstate
