#pragma once

#include <string>

namespace tarnwick {

// Creates `path` and its missing parents with mode 0755 (before the umask).
// False when a component exists as something other than a directory or
// cannot be created.
bool EnsureDirectory(const std::string& path);

// An exclusive hold on an output folder for the length of one run, so that
// two runs never write into the same folder. The lock is the folder's own
// flock: no lock file is left behind, and the kernel drops it when the
// process ends however it ends.
class OutputDirectoryLock {
 public:
  enum class Result { kLocked, kInUse, kFailed };

  OutputDirectoryLock() = default;
  ~OutputDirectoryLock();
  OutputDirectoryLock(const OutputDirectoryLock&) = delete;
  OutputDirectoryLock& operator=(const OutputDirectoryLock&) = delete;

  // Never waits: a folder another process holds gives kInUse at once.
  Result Acquire(const std::string& path);

 private:
  int fd_ = -1;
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
