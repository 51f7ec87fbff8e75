// Single files and device nodes of the board under the system root, for
// checks that look at more than the state SystemReader gathers: whether a
// device node exists and who may open it, what a folder of /dev holds, and a
// driver's one-line text in procfs or debugfs. Tolerant like the rest of this
// folder: what cannot be read is absent, nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardstate {

// A file's status as stat(2) gives it (links followed).
struct NodeStatus {
  bool is_folder = false;
  std::uint32_t mode = 0;  // permission bits (st_mode & 07777)
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  // faccessat(2) for reading and writing with the effective ids. Root passes
  // it on any node, so callers that must judge root too read the mode bits.
  bool access_read_write = false;
};

// `root` joined with an absolute `path` ("/dev/rknpu"), without doubling the
// root's trailing slash.
std::string UnderRoot(const std::string& root, const std::string& path);

// Nothing when `path` under `root` does not exist or cannot be reached.
std::optional<NodeStatus> StatNode(const std::string& root, const std::string& path);

// Names of the entries of the folder `path` under `root` (any kind), sorted;
// empty when it cannot be listed.
std::vector<std::string> ListFolder(const std::string& root, const std::string& path);

// The text of a small node under `root`, without trailing newlines and NULs;
// nothing when it is missing, unreadable, empty or larger than 64 KiB.
std::optional<std::string> ReadBoardText(const std::string& root, const std::string& path);

}  // namespace boardstate
