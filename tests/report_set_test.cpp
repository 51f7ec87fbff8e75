#include "runcore/report_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ReportSetTest : public ::testing::Test {
 protected:
  std::vector<ReportFile> Set(const std::string& suffix) const {
    return {{dir_ / "a.md", "summary " + suffix, "a failed"},
            {dir_ / "b.csv", "rows " + suffix, "b failed"},
            {dir_ / "c.json", "{\"" + suffix + "\":1}", "c failed"}};
  }
  bool Exists(const std::string& path) const {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }
  void ExpectNoTemporaryFiles(const std::vector<ReportFile>& files) const {
    for (const ReportFile& file : files) EXPECT_FALSE(Exists(TemporaryReportPath(file.path)));
  }

  testsupport::TempDir dir_;
};

TEST_F(ReportSetTest, ReplacesEveryFileWithItsNewText) {
  std::string error;
  ASSERT_TRUE(WriteReportSet(Set("old"), &error));
  const mode_t previous = umask(027);
  ASSERT_TRUE(WriteReportSet(Set("new"), &error)) << error;
  umask(previous);
  for (const ReportFile& file : Set("new")) {
    EXPECT_EQ(Read(file.path), file.text);
    struct stat info;
    ASSERT_EQ(stat(file.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the umask decides, as for any file";
  }
  ExpectNoTemporaryFiles(Set("new"));
  EXPECT_EQ(error, "");
}

TEST_F(ReportSetTest, AFailureLeavesTheEarlierSetAndNoTemporaryFile) {
  std::string error;
  ASSERT_TRUE(WriteReportSet(Set("old"), &error));
  // The last file cannot be written at all; one in its place cannot be
  // replaced by a rename. Either way the first two were already written.
  const struct {
    std::string last_path;
    bool folder_in_place;
  } cases[] = {{dir_ / "missing/c.json", false}, {dir_ / "c-folder", true}};
  for (const auto& c : cases) {
    if (c.folder_in_place) {
      ASSERT_EQ(mkdir(c.last_path.c_str(), 0755), 0);
    }
    std::vector<ReportFile> files = Set("new");
    files[2].path = c.last_path;
    error.clear();
    EXPECT_FALSE(WriteReportSet(files, &error));
    EXPECT_EQ(error, "c failed");
    for (const ReportFile& file : Set("old")) EXPECT_EQ(Read(file.path), file.text);
    ExpectNoTemporaryFiles(files);
  }
}

TEST_F(ReportSetTest, StaleTemporaryFileOfAKilledRunIsReplaced) {
  const std::vector<ReportFile> files = Set("new");
  Write(TemporaryReportPath(files[0].path), "half a summary from a killed run");
  std::string error;
  ASSERT_TRUE(WriteReportSet(files, &error)) << error;
  EXPECT_EQ(Read(files[0].path), files[0].text);
  ExpectNoTemporaryFiles(files);
}

}  // namespace
}  // namespace tarnwick
