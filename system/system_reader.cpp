#include <cstdlib>
#include <utility>

#include "system/internal/state_parts.h"
#include "system/system_state.h"

namespace boardstate {

std::string SystemRootFromEnvironment() {
  const char* root = std::getenv("RKBENCH_SYSTEM_ROOT");
  if (root == nullptr || *root == '\0') return "/";
  return root;
}

SystemReader::SystemReader(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

SystemState SystemReader::ReadState() const {
  SystemState state;
  state.board_model = internal::ReadBoardModel(root_);
  state.compatible = internal::ReadCompatible(root_);
  state.kernel = internal::ReadKernel(root_);
  state.os = internal::ReadOsPrettyName(root_);
  state.memory = internal::ReadMemoryInfo(root_);
  state.cpufreq = internal::ReadCpuFreqPolicies(root_);
  state.devfreq = internal::ReadDevfreqDevices(root_);
  state.thermal = internal::ReadThermalZones(root_);
  return state;
}

StateSample SystemReader::ReadSample() const {
  StateSample sample;
  sample.cpufreq_khz = internal::ReadCpuFreqCurrent(root_);
  sample.devfreq_hz = internal::ReadDevfreqCurrent(root_);
  sample.thermal_mc = internal::ReadThermalCurrent(root_);
  return sample;
}

}  // namespace boardstate
