#include "doctor/model_probe.h"

#include <fstream>
#include <iterator>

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

bool QueryTensors(const PlatformCalls& calls, rknn_context context, ModelProbe* probe) {
  rknn_input_output_num counts{};
  int ret = calls.rknn_query(context, RKNN_QUERY_IN_OUT_NUM, &counts, sizeof counts);
  if (ret != RKNN_SUCC) {
    probe->failed_call = "rknn_query(RKNN_QUERY_IN_OUT_NUM)";
    probe->result = ret;
    return false;
  }
  const struct {
    rknn_query_cmd command;
    uint32_t count;
    std::vector<rknn_tensor_attr>* attrs;
    const char* call;
  } kinds[] = {
      {RKNN_QUERY_INPUT_ATTR, counts.n_input, &probe->inputs, "rknn_query(RKNN_QUERY_INPUT_ATTR)"},
      {RKNN_QUERY_OUTPUT_ATTR, counts.n_output, &probe->outputs,
       "rknn_query(RKNN_QUERY_OUTPUT_ATTR)"},
  };
  for (const auto& kind : kinds) {
    kind.attrs->assign(kind.count, rknn_tensor_attr{});
    for (uint32_t i = 0; i < kind.count; ++i) {
      rknn_tensor_attr& attr = (*kind.attrs)[i];
      attr.index = i;
      ret = calls.rknn_query(context, kind.command, &attr, sizeof attr);
      if (ret != RKNN_SUCC) {
        probe->failed_call = kind.call;
        probe->result = ret;
        return false;
      }
    }
  }
  return true;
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
    probe->failed_call = "rknn_init";
    probe->result = ret;
    return;
  }
  if (QueryTensors(calls, context, probe) && want_versions) {
    rknn_sdk_version sdk{};
    const int query = calls.rknn_query(context, RKNN_QUERY_SDK_VERSION, &sdk, sizeof sdk);
    if (query == RKNN_SUCC) {
      probe->sdk = sdk;
    } else {
      probe->sdk_query_result = query;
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
      versions_asked = versions_asked || probe.sdk || probe.sdk_query_result;
    }
    probes.push_back(std::move(probe));
  }
  return probes;
}

}  // namespace rkdoctor
