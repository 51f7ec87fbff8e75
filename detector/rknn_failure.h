// The failure record of an NPU runtime call, with the code named as the
// runtime's headers name it: one form for the engine's calls and the doctor's.
#pragma once

#include <string>
#include <utility>

#include "common/call_failure.h"
#include "platform/result_names.h"

namespace osmerel {

// `call` returned `ret`, an NPU runtime result.
inline CallFailure RknnFailure(std::string call, int ret, std::string detail = "") {
  return {std::move(call), ret, rkplatform::RknnResultName(ret), std::move(detail)};
}

}  // namespace osmerel
