#include "system/internal/device_folders.h"

#include "system/internal/folder_entries.h"

namespace boardstate {
namespace internal {

std::vector<std::string> DeviceNames(const std::string& folder, const char* numbered_prefix) {
  return numbered_prefix == nullptr ? SubfolderNames(folder)
                                    : NumberedSubfolderNames(folder, numbered_prefix);
}

}  // namespace internal
}  // namespace boardstate
