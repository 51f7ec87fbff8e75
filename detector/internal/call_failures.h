// Failure records of the detector's platform calls, with the code named by
// the library that returned it.
#pragma once

#include <string>
#include <utility>

#include "common/call_failure.h"
#include "platform/result_names.h"

namespace osmerel {
namespace internal {

// `call` returned `ret`, an NPU runtime result.
inline CallFailure RknnFailure(std::string call, int ret, std::string detail = "") {
  return {std::move(call), ret, rkplatform::RknnResultName(ret), std::move(detail)};
}

// `call` returned `status`, a 2D accelerator status.
inline CallFailure RgaFailure(std::string call, int status, std::string detail = "") {
  return {std::move(call), status, rkplatform::ImStatusName(status), std::move(detail)};
}

}  // namespace internal
}  // namespace osmerel
