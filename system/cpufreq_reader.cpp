#include <string>

#include "system/internal/folder_entries.h"
#include "system/internal/node_file.h"
#include "system/internal/state_parts.h"

namespace boardstate {
namespace internal {
namespace {

std::string PoliciesFolder(const std::string& root) {
  return root + "/sys/devices/system/cpu/cpufreq";
}

CpuFreqPolicy ReadPolicy(const std::string& folder, const std::string& name) {
  const std::string node = folder + "/" + name + "/";
  CpuFreqPolicy policy;
  policy.name = name;
  policy.cpus = ReadTextNode(node + "affected_cpus").value_or("");
  policy.governor = ReadTextNode(node + "scaling_governor");
  policy.cur_khz = ReadFrequencyNode(node + "scaling_cur_freq");
  policy.min_khz = ReadFrequencyNode(node + "scaling_min_freq");
  policy.max_khz = ReadFrequencyNode(node + "scaling_max_freq");
  policy.hw_max_khz = ReadFrequencyNode(node + "cpuinfo_max_freq");
  return policy;
}

}  // namespace

std::vector<CpuFreqPolicy> ReadCpuFreqPolicies(const std::string& root) {
  const std::string folder = PoliciesFolder(root);
  std::vector<CpuFreqPolicy> policies;
  for (const std::string& name : NumberedSubfolderNames(folder, "policy")) {
    policies.push_back(ReadPolicy(folder, name));
  }
  return policies;
}

NamedValues ReadCpuFreqCurrent(const std::string& root) {
  const std::string folder = PoliciesFolder(root);
  NamedValues values;
  for (const std::string& name : NumberedSubfolderNames(folder, "policy")) {
    values.emplace_back(name, ReadFrequencyNode(folder + "/" + name + "/scaling_cur_freq"));
  }
  return values;
}

}  // namespace internal
}  // namespace boardstate
