#include <string>

#include "system/internal/clock_nodes.h"
#include "system/internal/device_folders.h"
#include "system/internal/node_file.h"
#include "system/internal/state_parts.h"

namespace boardstate {
namespace internal {
namespace {

CpuFreqPolicy ReadPolicy(const std::string& folder, const std::string& name) {
  const std::string node = folder + "/" + name + "/";
  CpuFreqPolicy policy;
  policy.name = name;
  policy.cpus = ReadTextNode(node + "affected_cpus").value_or("");
  policy.governor = ReadTextNode(node + kCpuFreqGovernor);
  policy.cur_khz = ReadFrequencyNode(node + "scaling_cur_freq");
  policy.min_khz = ReadFrequencyNode(node + "scaling_min_freq");
  policy.max_khz = ReadFrequencyNode(node + "scaling_max_freq");
  policy.hw_max_khz = ReadFrequencyNode(node + "cpuinfo_max_freq");
  return policy;
}

}  // namespace

const DeviceClass<CpuFreqPolicy> kCpuFreqPolicies = {kCpuFreqFolder, "policy", ReadPolicy,
                                                     "scaling_cur_freq", ReadFrequencyNode};

}  // namespace internal
}  // namespace boardstate
