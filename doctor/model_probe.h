// Each catalogue model found on disk, initialised once through the NPU
// runtime: what the runtime said, the tensors it reported and, on the first
// model that loads, the runtime's and driver's versions. The model checks and
// the version check read these records; nothing else calls the runtime.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/call_failure.h"
#include "detector/model_tensors.h"
#include "doctor/platform_calls.h"

namespace rkdoctor {

struct ModelProbe {
  std::string key;               // "yolov8n"
  std::string file_name;         // "yolov8n_rk3576.rknn"
  std::string search;            // the file and every folder searched, in order
  std::string path;              // where it was found; empty when nowhere
  bool runtime_missing = false;  // found, but no runtime to initialise it
  std::string read_error;        // the file could not be read
  // The runtime call that failed: rknn_init or a tensor query; empty when
  // every call succeeded.
  osmerel::CallFailure failure;
  osmerel::ModelTensors tensors;
  // Set on the first model that initialised: the runtime's SDK_VERSION answer,
  // or the failed query.
  std::optional<rknn_sdk_version> sdk;
  osmerel::CallFailure sdk_failure;
};

std::vector<ModelProbe> ProbeModels(const PlatformCalls& calls, const std::string& model_dir);

}  // namespace rkdoctor
