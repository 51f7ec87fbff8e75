// Failure records of the detector's 2D accelerator calls, with the code named
// by the library that returned it; the NPU runtime's are in rknn_failure.h.
#pragma once

#include <string>
#include <utility>

#include "common/call_failure.h"
#include "detector/rknn_failure.h"
#include "platform/result_names.h"

namespace osmerel {
namespace internal {

// `call` returned `status`, a 2D accelerator status.
inline CallFailure RgaFailure(std::string call, int status, std::string detail = "") {
  return {std::move(call), status, rkplatform::ImStatusName(status), std::move(detail)};
}

}  // namespace internal
}  // namespace osmerel
