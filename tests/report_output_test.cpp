#include "runcore/report_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

TEST(JoinPath, PutsOneSeparatorBetweenNonEmptyParts) {
  struct Case {
    const char* base;
    const char* leaf;
    const char* joined;
  };
  const std::vector<Case> cases = {
      {"", "a", "a"},
      {"/tmp", "", "/tmp"},
      {"", "", ""},
      {"/tmp", "a", "/tmp/a"},
      {"/tmp/", "a", "/tmp/a"},
      {"/tmp/", "/a", "/tmp//a"},
      {"/tmp", "/a", "/tmp//a"},
      {".", "../x", "./../x"},
      {"/", "etc", "/etc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.base, c.leaf), c.joined)
        << "base \"" << c.base << "\" leaf \"" << c.leaf << "\"";
  }
}

TEST(CsvEscape, QuotesOnlyForCommaQuoteOrLineFeed) {
  struct Case {
    std::string field;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"yolov8n", "yolov8n"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\ronly", "cr\ronly"},
      {"semi;colon", "semi;colon"},
      {" tab\tand blanks ", " tab\tand blanks "},
      {"open failed: -1, \"x\"\n", "\"open failed: -1, \"\"x\"\"\n\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CsvEscape(c.field), c.escaped) << "field: " << c.field;
  }
}

class WorkingDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(saved_, 0);
  }
  void TearDown() override {
    EXPECT_EQ(fchdir(saved_), 0);
    close(saved_);
  }
  int saved_ = -1;
};

TEST_F(WorkingDirectory, IsTheAbsolutePathOfTheProcess) {
  char dir_template[] = "/tmp/rkbench_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  ASSERT_EQ(chdir(dir_template), 0);
  EXPECT_EQ(CurrentWorkingDirectory(), dir_template);
  ASSERT_EQ(chdir("/"), 0);
  rmdir(dir_template);
}

TEST_F(WorkingDirectory, FallsBackToDotWhenItWasRemoved) {
  char dir_template[] = "/tmp/rkbench_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  ASSERT_EQ(chdir(dir_template), 0);
  ASSERT_EQ(rmdir(dir_template), 0);
  EXPECT_EQ(CurrentWorkingDirectory(), ".");
  EXPECT_EQ(JoinPath(CurrentWorkingDirectory(), "benchmark_results"), "./benchmark_results");
}

class WriteTextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = folder_.path(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }
  testsupport::TempDir folder_;
  std::string dir_;
};

TEST_F(WriteTextFileTest, WritesBytesAsGivenAndReplacesOldContent) {
  const std::string path = dir_ + "/report.csv";
  const std::string content("a,b\r\nc\n\0tail", 12);
  ASSERT_TRUE(WriteTextFile(path, std::string(10000, 'x')));
  ASSERT_TRUE(WriteTextFile(path, content));
  EXPECT_EQ(Read(path), content);
  ASSERT_TRUE(WriteTextFile(path, ""));
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(Read(path), "");
}

TEST_F(WriteTextFileTest, FailsWhereNothingCanBeWritten) {
  EXPECT_FALSE(WriteTextFile(dir_ + "/missing/report.md", "text"));
  EXPECT_FALSE(Exists(dir_ + "/missing"));
  EXPECT_FALSE(WriteTextFile(dir_, "text"));
}

// A full disk must not pass for a written report, whether the failure shows
// during the write or only when the buffered rest is flushed at close.
TEST_F(WriteTextFileTest, FailsOnAFullDevice) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(WriteTextFile("/dev/full", "short"));
  EXPECT_FALSE(WriteTextFile("/dev/full", std::string(1 << 20, 'x')));
}

}  // namespace
}  // namespace tarnwick
