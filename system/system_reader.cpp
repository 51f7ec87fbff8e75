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
  state.cpufreq = internal::ReadDevices(root_, internal::kCpuFreqPolicies);
  state.devfreq = internal::ReadDevices(root_, internal::kDevfreqDevices);
  state.thermal = internal::ReadDevices(root_, internal::kThermalZones);
  return state;
}

StateSample SystemReader::ReadSample() const {
  StateSample sample;
  sample.cpufreq_khz = internal::ReadDeviceSamples(root_, internal::kCpuFreqPolicies);
  sample.devfreq_hz = internal::ReadDeviceSamples(root_, internal::kDevfreqDevices);
  sample.thermal_mc = internal::ReadDeviceSamples(root_, internal::kThermalZones);
  return sample;
}

MemoryInfo SystemReader::ReadMemory() const { return internal::ReadMemoryInfo(root_); }

}  // namespace boardstate
