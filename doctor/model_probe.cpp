#include "doctor/model_probe.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "detector/rknn_failure.h"
#include "runcore/catalogue.h"
#include "runcore/model_files.h"

namespace rkdoctor {
namespace {

bool ReadFile(const std::string& path, std::vector<char>* content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  content->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

void Probe(const PlatformCalls& calls, bool want_versions, ModelProbe* probe) {
  if (calls.rknn_init == nullptr) {
    probe->runtime_missing = true;
    return;
  }
  std::vector<char> model;
  if (!ReadFile(probe->path, &model) || model.empty()) {
    probe->read_error = model.empty() ? "cannot be read, or is empty" : "cannot be read";
    return;
  }
  rknn_context context = 0;
  const int ret =
      calls.rknn_init(&context, model.data(), static_cast<uint32_t>(model.size()), 0, nullptr);
  if (ret < 0) {
    probe->failure = osmerel::RknnFailure("rknn_init", ret);
    return;
  }
  osmerel::TensorQueryError error;
  if (!osmerel::QueryModelTensors(calls.rknn_query, context, &probe->tensors, &error)) {
    probe->failure = std::move(error.cause);
  } else if (want_versions) {
    rknn_sdk_version sdk{};
    const int query = calls.rknn_query(context, RKNN_QUERY_SDK_VERSION, &sdk, sizeof sdk);
    if (query == RKNN_SUCC) {
      probe->sdk = sdk;
    } else {
      probe->sdk_failure = osmerel::RknnFailure("rknn_query(RKNN_QUERY_SDK_VERSION)", query);
    }
  }
  calls.rknn_destroy(context);
}

}  // namespace

std::vector<ModelProbe> ProbeModels(const PlatformCalls& calls, const std::string& model_dir) {
  std::vector<ModelProbe> probes;
  bool versions_asked = false;
  for (const tarnwick::InferenceModelProfile& model : tarnwick::Models()) {
    ModelProbe probe;
    probe.key = model.name;
    probe.file_name = model.file_name;
    probe.search = tarnwick::DescribeModelSearch(model_dir, model.file_name);
    probe.path = tarnwick::FindModelFile(model_dir, model.file_name);
    if (!probe.path.empty()) {
      Probe(calls, !versions_asked, &probe);
      versions_asked = versions_asked || probe.sdk || !probe.sdk_failure.empty();
    }
    probes.push_back(std::move(probe));
  }
  return probes;
}

}  // namespace rkdoctor
