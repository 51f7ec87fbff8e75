#include "system/process_memory.h"

#include <string>

#include "system/internal/node_file.h"
#include "system/internal/state_parts.h"

namespace boardstate {

std::optional<std::int64_t> OwnResidentKb() {
  const std::optional<std::string> status = internal::ReadNodeFile("/proc/self/status");
  if (!status) return std::nullopt;
  for (const std::string& line : internal::SplitText(*status, "\n")) {
    if (line.rfind("VmRSS:", 0) == 0) return internal::KilobytesOf(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace boardstate
