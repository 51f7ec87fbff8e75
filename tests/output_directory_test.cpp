#include "runcore/output_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

TEST(DirectoryIsWritable, ProbesWithoutLeavingAFile) {
  testsupport::TempDir dir;
  EXPECT_TRUE(DirectoryIsWritable(dir.path()));
  EXPECT_EQ(rmdir(dir.path().c_str()), 0) << "the probe left something behind";
  ASSERT_EQ(mkdir(dir.path().c_str(), 0755), 0);
  EXPECT_FALSE(DirectoryIsWritable(dir / "missing"));
}

}  // namespace
}  // namespace tarnwick
