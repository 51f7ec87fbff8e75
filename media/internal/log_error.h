// The codec wrappers' failure records: the log line (text, the platform's
// result, newline) and the kept cause of the failure.
#pragma once

#include <string>
#include <utility>

#include "common/call_failure.h"
#include "common/logger.h"
#include "platform/result_names.h"

namespace velkari {

inline void LogError(const char* text, int ret) {
  osmerel::LogMessage(osmerel::Logger::kError, "APP", false).stream << text << ret << "\n";
}

// `call` returned `ret`, a media platform result.
inline osmerel::CallFailure MppFailure(std::string call, int ret, std::string detail = "") {
  return {std::move(call), ret, rkplatform::MppResultName(ret), std::move(detail)};
}

}  // namespace velkari
