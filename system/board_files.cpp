#include "system/board_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "system/internal/folder_entries.h"
#include "system/internal/node_file.h"

namespace boardstate {

std::string UnderRoot(const std::string& root, const std::string& path) {
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

std::optional<NodeStatus> StatNode(const std::string& root, const std::string& path) {
  const std::string full = UnderRoot(root, path);
  struct stat info;
  if (stat(full.c_str(), &info) != 0) return std::nullopt;
  NodeStatus status;
  status.is_folder = S_ISDIR(info.st_mode);
  status.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  status.uid = static_cast<std::uint32_t>(info.st_uid);
  status.gid = static_cast<std::uint32_t>(info.st_gid);
  status.access_read_write = faccessat(AT_FDCWD, full.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
  return status;
}

std::vector<std::string> ListFolder(const std::string& root, const std::string& path) {
  std::vector<std::string> names = internal::EntryNames(UnderRoot(root, path));
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ReadBoardText(const std::string& root, const std::string& path) {
  return internal::ReadTextNode(UnderRoot(root, path));
}

}  // namespace boardstate
