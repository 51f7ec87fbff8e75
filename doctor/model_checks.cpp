// The models the benchmark runs, as the NPU runtime sees them, and the
// runtime's and driver's versions against the known incompatibilities.
#include <algorithm>
#include <string>

#include "detector/output_layout.h"
#include "doctor/checks.h"
#include "doctor/known_incompatibilities.h"
#include "platform/result_names.h"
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

std::string CodeText(int code) {
  const std::string name = rkplatform::RknnResultName(code);
  return (name.empty() ? std::string("code") : name) + " (" + std::to_string(code) + ")";
}

// Width, height and channels of an input as the engine reads them.
void InputGeometry(const rknn_tensor_attr& attr, uint32_t* width, uint32_t* height,
                   uint32_t* channels) {
  if (attr.fmt == RKNN_TENSOR_NCHW) {
    *channels = attr.dims[1];
    *height = attr.dims[2];
    *width = attr.dims[3];
  } else {
    *height = attr.dims[1];
    *width = attr.dims[2];
    *channels = attr.dims[3];
  }
}

// What the detector could not use in these tensors, or "".
std::string LayoutProblem(const ModelProbe& probe) {
  if (probe.inputs.size() != 1) {
    return std::to_string(probe.inputs.size()) + " inputs, the detector feeds exactly 1";
  }
  uint32_t width = 0, height = 0, channels = 0;
  InputGeometry(probe.inputs[0], &width, &height, &channels);
  if (width != kInputSide || height != kInputSide || channels != kInputChannels) {
    return "input " + std::to_string(width) + "x" + std::to_string(height) + "x" +
           std::to_string(channels) + ", the detector needs 640x640x3";
  }
  const auto outputs = static_cast<uint32_t>(probe.outputs.size());
  if (!osmerel::DecodableOutputCount(outputs)) {
    return std::to_string(outputs) +
           " outputs, the detector decodes three branches (6 or 9 outputs)";
  }
  return osmerel::OutputShapeProblem(probe.outputs);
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
  if (probe.failed_call == "rknn_init") {
    const Explanation explanation = ExplainInit(probe.result);
    return {id, Status::kFail, title,
            probe.path + ": rknn_init failed with " + CodeText(probe.result) + ": " +
                explanation.meaning,
            explanation.advice};
  }
  if (!probe.failed_call.empty()) {
    return {id, Status::kFail, title,
            probe.path + ": " + probe.failed_call + " failed with " + CodeText(probe.result),
            "'dmesg | grep -i rknpu' and the runtime's log"};
  }
  const std::string problem = LayoutProblem(probe);
  if (!problem.empty()) {
    return {id, Status::kFail, title, probe.path + ": " + problem,
            std::string("use a YOLOv8 model exported for the detector's output layout (") +
                kModels + ")"};
  }
  return {id, Status::kOk, title,
          probe.path + " (1 input 640x640x3, " + std::to_string(probe.outputs.size()) + " outputs)",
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
  std::optional<int> query_failure;
  for (const ModelProbe& probe : probes) {
    if (probe.sdk) {
      runtime_text = TextOf(probe.sdk->api_version);
      driver_text = TextOf(probe.sdk->drv_version);
    }
    if (probe.sdk_query_result) query_failure = probe.sdk_query_result;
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
  if (query_failure) {
    return {
        id, Status::kWarn, title,
        finding + "; rknn_query(RKNN_QUERY_SDK_VERSION) failed with " + CodeText(*query_failure),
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
