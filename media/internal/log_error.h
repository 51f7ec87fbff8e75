// The codec wrappers' failure record: text, the platform's result, newline.
#pragma once

#include "common/logger.h"

namespace velkari {

inline void LogError(const char* text, int ret) {
  osmerel::LogMessage(osmerel::Logger::kError, "APP", false).stream << text << ret << "\n";
}

}  // namespace velkari
