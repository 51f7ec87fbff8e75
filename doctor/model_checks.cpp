// The models the benchmark runs, as the NPU runtime sees them, and the
// runtime's and driver's versions against the known incompatibilities.
#include <algorithm>
#include <string>

#include "detector/output_layout.h"
#include "detector/tensor_shape.h"
#include "doctor/checks.h"
#include "doctor/known_incompatibilities.h"
#include "system/board_files.h"

namespace rkdoctor {
namespace {

const char* const kModels = "see README \"Models\"";
constexpr uint32_t kInputSide = 640;
constexpr uint32_t kInputChannels = 3;

template <size_t N>
std::string TextOf(const char (&field)[N]) {
  return std::string(field, std::find(field, field + N, '\0'));
}

// What a failed rknn_init most likely means, in plain words, and what to do.
struct Explanation {
  std::string meaning;
  std::string advice;
};

Explanation ExplainInit(int code) {
  switch (code) {
    case RKNN_ERR_MODEL_INVALID:
      return {
          "not a model this runtime can load: an invalid file, or a model version newer "
          "than the runtime",
          std::string("convert it again for rk3576 with a toolkit no newer than the runtime, "
                      "or update the runtime (") +
              kModels + ")"};
    case RKNN_ERR_TARGET_PLATFORM_UNMATCH:
      return {"the model was built for another chip",
              std::string("convert it again with target_platform rk3576 (") + kModels + ")"};
    case RKNN_ERR_DEVICE_UNMATCH:
      return {"the runtime does not match the NPU driver or the chip",
              "install a runtime that matches the kernel's rknpu driver (see the NPU versions "
              "line)"};
    case RKNN_ERR_MALLOC_FAIL:
      return {"out of memory for the NPU",
              "free memory, or enlarge the CMA area (cma= on the kernel command line; see the "
              "CMA line)"};
    case RKNN_ERR_DEVICE_UNAVAILABLE:
      return {"the NPU cannot be reached", "see the NPU device node line; 'dmesg | grep -i rknpu'"};
    default:
      break;
  }
  return {"the runtime refused the model", "'dmesg | grep -i rknpu' and the runtime's log"};
}

// "RKNN_ERR_MODEL_INVALID (-6)", or "code (-42)" for a code the runtime has no name for.
std::string CodeText(const osmerel::CallFailure& failure) {
  return (failure.code_name.empty() ? std::string("code") : failure.code_name) + " (" +
         std::to_string(failure.code) + ")";
}

// What the detector could not use in these tensors, or "".
std::string LayoutProblem(const ModelProbe& probe) {
  const osmerel::ModelTensors& tensors = probe.tensors;
  if (tensors.inputs.size() != 1) {
    return std::to_string(tensors.inputs.size()) + " inputs, the detector feeds exactly 1";
  }
  const osmerel::TensorShape<uint32_t> input = osmerel::ShapeOf(tensors.inputs[0]);
  if (input.width != kInputSide || input.height != kInputSide || input.channels != kInputChannels) {
    return "input " + std::to_string(input.width) + "x" + std::to_string(input.height) + "x" +
           std::to_string(input.channels) + ", the detector needs 640x640x3";
  }
  const auto outputs = static_cast<uint32_t>(tensors.outputs.size());
  if (!osmerel::DecodableOutputCount(outputs)) {
    return std::to_string(outputs) +
           " outputs, the detector decodes three branches (6 or 9 outputs)";
  }
  return osmerel::OutputShapeProblem(tensors.outputs);
}

CheckResult ModelCheck(const ModelProbe& probe) {
  const std::string id = "model_" + probe.key;
  const std::string title = "Model " + probe.key;
  if (probe.path.empty()) {
    return {id, Status::kFail, title, "file not found: " + probe.search,
            std::string("put it in one of these folders or pass --model-dir (") + kModels + ")"};
  }
  if (probe.runtime_missing) {
    return {id, Status::kWarn, title,
            probe.path + ": not initialised, the NPU runtime did not load",
            "see the NPU runtime library line"};
  }
  if (!probe.read_error.empty()) {
    return {id, Status::kFail, title, probe.path + " " + probe.read_error,
            "check the file's permissions ('ls -l " + probe.path + "')"};
  }
  const osmerel::CallFailure& failure = probe.failure;
  if (failure.call == "rknn_init") {
    const Explanation explanation = ExplainInit(failure.code);
    return {
        id, Status::kFail, title,
        probe.path + ": rknn_init failed with " + CodeText(failure) + ": " + explanation.meaning,
        explanation.advice};
  }
  if (!failure.empty()) {
    return {id, Status::kFail, title,
            probe.path + ": " + failure.call + " failed with " + CodeText(failure),
            "'dmesg | grep -i rknpu' and the runtime's log"};
  }
  const std::string problem = LayoutProblem(probe);
  if (!problem.empty()) {
    return {id, Status::kFail, title, probe.path + ": " + problem,
            std::string("use a YOLOv8 model exported for the detector's output layout (") +
                kModels + ")"};
  }
  return {id, Status::kOk, title,
          probe.path + " (1 input 640x640x3, " + std::to_string(probe.tensors.outputs.size()) +
              " outputs)",
          ""};
}

// The driver's own account under the system root: debugfs on most kernels,
// procfs on some vendor kernels. "RKNPU driver: v0.9.6".
std::optional<std::string> DriverVersionText(const std::string& root) {
  for (const char* path : {"/sys/kernel/debug/rknpu/version", "/proc/debug/rknpu/version"}) {
    if (std::optional<std::string> text = boardstate::ReadBoardText(root, path)) return text;
  }
  return std::nullopt;
}

bool Emulated(const std::string& text) { return text.find("emulated") != std::string::npos; }

}  // namespace

CheckResult NpuVersionCheck(const std::vector<ModelProbe>& probes, const std::string& root,
                            bool runtime_loaded) {
  const char* const id = "npu_versions";
  const char* const title = "NPU runtime and driver versions";
  std::string runtime_text;
  std::string driver_text;
  const osmerel::CallFailure* query_failure = nullptr;
  for (const ModelProbe& probe : probes) {
    if (probe.sdk) {
      runtime_text = TextOf(probe.sdk->api_version);
      driver_text = TextOf(probe.sdk->drv_version);
    }
    if (!probe.sdk_failure.empty()) query_failure = &probe.sdk_failure;
  }
  // The driver's file names the driver the kernel runs, whatever the runtime says.
  if (std::optional<std::string> text = DriverVersionText(root)) driver_text = *text;

  // An emulated runtime's number is the emulation's, not a vendor runtime's.
  const std::optional<DottedVersion> runtime =
      Emulated(runtime_text) ? std::nullopt : ParseDottedVersion(runtime_text);
  const std::optional<DottedVersion> driver =
      Emulated(driver_text) ? std::nullopt : ParseDottedVersion(driver_text);

  std::string finding = "runtime " + (runtime_text.empty() ? "unknown" : runtime_text) +
                        ", driver " + (driver_text.empty() ? "unknown" : driver_text);
  const std::vector<const Incompatibility*> matches =
      MatchIncompatibilities(KnownIncompatibilities(), runtime, driver);
  if (!matches.empty()) {
    Status status = Status::kWarn;
    std::string problems;
    std::string advice;
    for (const Incompatibility* row : matches) {
      if (row->status == Status::kFail) status = Status::kFail;
      problems += std::string("; ") + row->problem;
      advice += (advice.empty() ? "" : "; ") + std::string(row->advice) + " [" + row->id +
                ", source: " + row->source + "]";
    }
    return {id, status, title, finding + problems, advice};
  }
  if (query_failure != nullptr) {
    return {id, Status::kWarn, title,
            finding + "; " + query_failure->call + " failed with " + CodeText(*query_failure),
            "'dmesg | grep -i rknpu' and the runtime's log"};
  }
  if (runtime_text.empty()) {
    return {id, Status::kWarn, title,
            finding + (runtime_loaded ? "; no model initialised to ask the runtime"
                                      : "; the NPU runtime did not load"),
            runtime_loaded ? "see the model lines below" : "see the NPU runtime library line"};
  }
  return {id, Status::kOk, title, finding, ""};
}

std::vector<CheckResult> ModelChecks(const std::vector<ModelProbe>& probes) {
  std::vector<CheckResult> results;
  for (const ModelProbe& probe : probes) results.push_back(ModelCheck(probe));
  return results;
}

}  // namespace rkdoctor
