// Who the board and its software are: device-tree model and compatible list,
// kernel version.
#include <string>

#include "system/internal/node_file.h"
#include "system/internal/state_parts.h"

namespace boardstate {
namespace internal {

std::optional<std::string> ReadBoardModel(const std::string& root) {
  return ReadTextNode(root + "/proc/device-tree/model");
}

std::vector<std::string> ReadCompatible(const std::string& root) {
  std::vector<std::string> entries;
  const std::optional<std::string> list = ReadNodeFile(root + "/proc/device-tree/compatible");
  if (!list) return entries;
  for (std::string& entry : SplitText(*list, std::string(1, '\0'))) {
    while (!entry.empty() && entry.back() == '\n') entry.pop_back();
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::string> ReadKernel(const std::string& root) {
  std::optional<std::string> kernel;
  for (const char* node : {"ostype", "osrelease", "version"}) {
    const std::optional<std::string> part = ReadTextNode(root + "/proc/sys/kernel/" + node);
    if (!part) continue;
    kernel = kernel ? *kernel + " " + *part : *part;
  }
  return kernel;
}

}  // namespace internal
}  // namespace boardstate
