#include "doctor/run_checks.h"

#include <unistd.h>

#include "doctor/checks.h"
#include "system/cpu_load.h"
#include "system/system_state.h"

namespace rkdoctor {

DoctorInputs InputsFromEnvironment(const std::string& model_dir) {
  DoctorInputs inputs;
  inputs.root = boardstate::SystemRootFromEnvironment();
  inputs.later_root = boardstate::LaterSystemRootFromEnvironment();
  inputs.model_dir = model_dir;
  return inputs;
}

std::vector<CheckResult> RunChecks(const DoctorInputs& inputs) {
  // The load sample spans the other checks, so that it costs no extra time
  // when they take long; the doctor's own use is left out of it.
  const boardstate::CpuLoadSample load(inputs.root, inputs.later_root, inputs.load_interval);

  std::vector<CheckResult> results;
  auto append = [&results](std::vector<CheckResult> more) {
    for (CheckResult& result : more) results.push_back(std::move(result));
  };
  append(BuildChecks());
  append(DeviceNodeChecks(inputs.root, CurrentIdentity()));

  const PlatformAccess platform = OpenPlatform();
  append(LibraryChecks(platform));
  const std::vector<ModelProbe> probes = ProbeModels(platform.calls, inputs.model_dir);
  results.push_back(NpuVersionCheck(probes, inputs.root, platform.calls.rknn_init != nullptr));
  append(ModelChecks(probes));

  const boardstate::SystemState state = boardstate::SystemReader(inputs.root).ReadState();
  append(MemoryChecks(state.memory));
  results.push_back(ClockCheck(state));

  results.push_back(LoadCheck(load.Finish(static_cast<std::int64_t>(getpid()))));
  return results;
}

}  // namespace rkdoctor
