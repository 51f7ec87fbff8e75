// Each catalogue model found on disk, initialised once through the NPU
// runtime: what the runtime said, the tensors it reported and, on the first
// model that loads, the runtime's and driver's versions. The model checks and
// the version check read these records; nothing else calls the runtime.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "doctor/platform_calls.h"

namespace rkdoctor {

struct ModelProbe {
  std::string key;               // "yolov8n"
  std::string file_name;         // "yolov8n_rk3576.rknn"
  std::string search;            // the file and every folder searched, in order
  std::string path;              // where it was found; empty when nowhere
  bool runtime_missing = false;  // found, but no runtime to initialise it
  std::string read_error;        // the file could not be read
  std::string failed_call;  // "rknn_init", "rknn_query(RKNN_QUERY_INPUT_ATTR)"; empty on success
  int result = 0;           // what the failed call returned
  std::vector<rknn_tensor_attr> inputs;
  std::vector<rknn_tensor_attr> outputs;
  // Set on the first model that initialised: the runtime's SDK_VERSION answer,
  // or the failed query's code.
  std::optional<rknn_sdk_version> sdk;
  std::optional<int> sdk_query_result;
};

std::vector<ModelProbe> ProbeModels(const PlatformCalls& calls, const std::string& model_dir);

}  // namespace rkdoctor
