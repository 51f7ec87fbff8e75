#pragma once

#include <string>

namespace tarnwick {

// Creates `path` and its missing parents with mode 0755 (before the umask).
// False when a component exists as something other than a directory or
// cannot be created.
bool EnsureDirectory(const std::string& path);

// An exclusive hold on an output folder for the length of one run, so that
// two runs never write into the same folder. The lock is a flock on the file
// kLockFileName inside the folder, because that needs only what the reports
// need (creating a file: write and search), where a lock on the folder itself
// would need the right to list it, which a drop folder (mode 1733 or 333)
// withholds. The kernel drops the lock however the process ends; the file is
// removed when the hold ends, and one left by a killed run is simply taken
// over by the next.
class OutputDirectoryLock {
 public:
  enum class Result { kLocked, kInUse, kFailed };

  static constexpr const char* kLockFileName = ".rk3576-bench.lock";

  OutputDirectoryLock() = default;
  ~OutputDirectoryLock();
  OutputDirectoryLock(const OutputDirectoryLock&) = delete;
  OutputDirectoryLock& operator=(const OutputDirectoryLock&) = delete;

  // Never waits: a folder another process holds gives kInUse at once.
  Result Acquire(const std::string& path);

 private:
  int fd_ = -1;
  std::string lock_path_;
};

// Creates and removes a temporary file in `path`: the only sure answer to
// whether this process can write there (permissions, read-only mounts, ACLs).
bool DirectoryIsWritable(const std::string& path);

// What a run does with its output folder before it measures anything:
// creates it, takes `lock` on it and proves it writable. False with the
// run's error in `*error` ("Failed to create output directory: ", "Output
// directory is in use by another run: " or "Output directory is not
// writable: ", each followed by `path`).
bool PrepareOutputDirectory(const std::string& path, OutputDirectoryLock* lock, std::string* error);

}  // namespace tarnwick
