#include "runcore/output_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using Result = OutputDirectoryLock::Result;

TEST(OutputDirectoryLock, OneHolderAtATimeUntilItGoesAway) {
  testsupport::TempDir dir;
  {
    OutputDirectoryLock first;
    ASSERT_EQ(first.Acquire(dir.path()), Result::kLocked);
    // flock belongs to an open file description, so even this process
    // cannot take the folder twice.
    OutputDirectoryLock second;
    EXPECT_EQ(second.Acquire(dir.path()), Result::kInUse);
  }
  OutputDirectoryLock again;
  EXPECT_EQ(again.Acquire(dir.path()), Result::kLocked);
  OutputDirectoryLock missing;
  EXPECT_EQ(missing.Acquire(dir / "missing"), Result::kFailed);
}

TEST(OutputDirectoryLock, LeavesNothingBehindAndTakesOverAKilledRunsFile) {
  testsupport::TempDir dir;
  const std::string lock_file = dir / OutputDirectoryLock::kLockFileName;
  {
    OutputDirectoryLock lock;
    ASSERT_EQ(lock.Acquire(dir.path()), Result::kLocked);
    EXPECT_EQ(access(lock_file.c_str(), F_OK), 0);
  }
  EXPECT_NE(access(lock_file.c_str(), F_OK), 0) << "a released lock leaves its file";

  // What a run killed with SIGKILL leaves: the file, no longer held.
  const int stale = open(lock_file.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(stale, 0);
  close(stale);
  {
    OutputDirectoryLock lock;
    EXPECT_EQ(lock.Acquire(dir.path()), Result::kLocked);
    struct stat info;
    ASSERT_EQ(stat(lock_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "other users' runs must be able to open it";
  }
  EXPECT_EQ(rmdir(dir.path().c_str()), 0) << "the lock left something behind";
  ASSERT_EQ(mkdir(dir.path().c_str(), 0755), 0);
}

TEST(OutputDirectoryLock, NeedsNoRightToListTheFolder) {
  // Root ignores the modes, so only a process that gives up root (or is
  // not root) shows what a drop folder allows.
  testsupport::TempDir dir;
  const std::string drop = dir / "drop";
  ASSERT_EQ(mkdir(drop.c_str(), 0755), 0);
  ASSERT_EQ(chmod(drop.c_str(), 0333), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(drop.c_str(), 65534, 65534), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    if (opendir(drop.c_str()) != nullptr) _exit(3);  // the mode does not bind here
    {
      OutputDirectoryLock lock;
      if (lock.Acquire(drop) != Result::kLocked) _exit(4);
      OutputDirectoryLock second;
      if (second.Acquire(drop) != Result::kInUse) _exit(5);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) {
    GTEST_SKIP() << "cannot run without the right to list a folder here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(chmod(drop.c_str(), 0755), 0);
  EXPECT_EQ(rmdir(drop.c_str()), 0) << "the lock left something behind";
}

TEST(DirectoryIsWritable, ProbesWithoutLeavingAFile) {
  testsupport::TempDir dir;
  EXPECT_TRUE(DirectoryIsWritable(dir.path()));
  EXPECT_EQ(rmdir(dir.path().c_str()), 0) << "the probe left something behind";
  ASSERT_EQ(mkdir(dir.path().c_str(), 0755), 0);
  EXPECT_FALSE(DirectoryIsWritable(dir / "missing"));
}

}  // namespace
}  // namespace tarnwick
