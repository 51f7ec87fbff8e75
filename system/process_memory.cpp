#include "system/process_memory.h"

#include <string>

#include "system/internal/node_file.h"

namespace boardstate {

std::optional<std::int64_t> OwnResidentKb() {
  const std::optional<std::string> status = internal::ReadNodeFile("/proc/self/status");
  if (!status) return std::nullopt;
  for (const std::string& line : internal::SplitText(*status, "\n")) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::string value = line.substr(6);
    const std::size_t unit = value.find(" kB");
    if (unit == std::string::npos) return std::nullopt;
    value.resize(unit);
    return internal::ParseInteger(value);
  }
  return std::nullopt;
}

}  // namespace boardstate
