// Every check of the doctor, by concern. Each returns plain records (see
// check_result.h); run_checks.cpp calls them in the report's fixed order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "doctor/check_result.h"
#include "doctor/model_probe.h"
#include "doctor/node_access.h"
#include "doctor/platform_calls.h"
#include "system/cpu_load.h"
#include "system/system_state.h"

namespace rkdoctor {

// build_checks.cpp: platform, build_type, version.
std::vector<CheckResult> BuildChecks();

// device_node_checks.cpp: mpp_node, rga_node, npu_node, dma_heap, under the
// system root.
std::vector<CheckResult> DeviceNodeChecks(const std::string& root, const Identity& user);

// library_checks.cpp: mpp_library, rga_library, rknn_library, then
// mpp_version and rga_version through the loaded calls.
std::vector<CheckResult> LibraryChecks(const PlatformAccess& platform);

// model_checks.cpp: npu_versions (runtime from the first model that loaded,
// driver from the system root, both against the known incompatibilities),
// then model_yolov8n, model_yolov8s, model_yolov8m.
CheckResult NpuVersionCheck(const std::vector<ModelProbe>& probes, const std::string& root,
                            bool runtime_loaded);
std::vector<CheckResult> ModelChecks(const std::vector<ModelProbe>& probes);

// memory_checks.cpp: memory_available, cma.
std::vector<CheckResult> MemoryChecks(const boardstate::MemoryInfo& memory);

// clock_checks.cpp: clocks.
CheckResult ClockCheck(const boardstate::SystemState& state);

// load_check.cpp: cpu_load.
CheckResult LoadCheck(const std::optional<boardstate::CpuLoad>& load);

// The README section board setup advice points at.
inline const char* const kBoardSetup = "see README \"Board setup\"";

}  // namespace rkdoctor
