// The runtime's own account of its version, for reports beside the timings.
#include <algorithm>
#include <string>

#include "detector/internal/call_failures.h"
#include "detector/yolov8_engine.h"

namespace osmerel {
namespace {

// The runtime fills fixed arrays; a text that fills its array has no NUL.
template <size_t N>
std::string TextOf(const char (&field)[N]) {
  return std::string(field, std::find(field, field + N, '\0'));
}

}  // namespace

bool Yolov8Engine::QuerySdkVersion(rkplatform::NpuVersions* versions) {
  if (!loaded_) {
    SetError("RKNN model is not loaded");
    return false;
  }
  rknn_sdk_version sdk{};
  const int ret = rknn_query(ctx_, RKNN_QUERY_SDK_VERSION, &sdk, sizeof(sdk));
  if (ret != 0) {
    SetError("rknn_query sdk version failed, ret=" + std::to_string(ret),
             RknnFailure("rknn_query(RKNN_QUERY_SDK_VERSION)", ret));
    return false;
  }
  versions->runtime = TextOf(sdk.api_version);
  versions->driver = TextOf(sdk.drv_version);
  ClearError();
  return true;
}

}  // namespace osmerel
