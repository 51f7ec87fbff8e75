#include <string>

#include "detector/internal/call_failures.h"
#include "detector/yolov8_engine.h"

// A runtime older than context duplication lacks the symbol; a weak
// reference lets the program start there and fall back to a second load.
extern "C" int rknn_dup_context(rknn_context* context_in, rknn_context* context_out)
    __attribute__((weak));

namespace osmerel {

bool Yolov8Engine::LoadDuplicateOf(Yolov8Engine& loaded, const std::string& model_path) {
  UnloadModel();
  if (&loaded == this || !loaded.loaded_) {
    SetError("No loaded model to duplicate");
    return false;
  }
  if (rknn_dup_context == nullptr) {
    if (model_path.empty()) {
      SetError("The NPU runtime cannot duplicate a context and no model path was given");
      return false;
    }
    return LoadModel(model_path);
  }
  rknn_context original = loaded.ctx_;
  return AdoptContext(rknn_dup_context(&original, &ctx_), "rknn_dup_context");
}

bool Yolov8Engine::SetCoreMask(rknn_core_mask mask) {
  if (!loaded_) {
    SetError("RKNN model is not loaded");
    return false;
  }
  const int ret = rknn_set_core_mask(ctx_, mask);
  if (ret < 0) {
    SetError(
        "rknn_set_core_mask failed, ret=" + std::to_string(ret) +
            ", mask=" + std::to_string(static_cast<int>(mask)),
        RknnFailure("rknn_set_core_mask", ret, "mask " + std::to_string(static_cast<int>(mask))));
    return false;
  }
  ClearError();
  return true;
}

}  // namespace osmerel
