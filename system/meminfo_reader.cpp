#include <string>

#include "system/internal/node_file.h"
#include "system/internal/state_parts.h"

namespace boardstate {
namespace internal {

std::optional<std::int64_t> KilobytesOf(const std::string& value) {
  const std::string unit = " kB";
  std::string number = value;
  while (!number.empty() && (number.back() == ' ' || number.back() == '\t')) number.pop_back();
  if (number.size() < unit.size() ||
      number.compare(number.size() - unit.size(), unit.size(), unit) != 0) {
    return std::nullopt;
  }
  number.resize(number.size() - unit.size());
  const std::optional<std::int64_t> kilobytes = ParseInteger(number);
  if (kilobytes && *kilobytes >= 0) return kilobytes;
  return std::nullopt;
}

MemoryInfo ReadMemoryInfo(const std::string& root) {
  MemoryInfo memory;
  const std::optional<std::string> content = ReadNodeFile(root + "/proc/meminfo");
  if (!content) return memory;
  for (const std::string& line : SplitText(*content, "\n")) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    if (key == "MemTotal") memory.total_kb = KilobytesOf(line.substr(colon + 1));
    if (key == "MemAvailable") memory.available_kb = KilobytesOf(line.substr(colon + 1));
    if (key == "CmaTotal") memory.cma_total_kb = KilobytesOf(line.substr(colon + 1));
    if (key == "CmaFree") memory.cma_free_kb = KilobytesOf(line.substr(colon + 1));
  }
  // A machine has memory: a total of 0 is a broken node.
  if (memory.total_kb == 0) memory.total_kb.reset();
  return memory;
}

}  // namespace internal
}  // namespace boardstate
