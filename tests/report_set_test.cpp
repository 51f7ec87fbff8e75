#include "runcore/report_set.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <set>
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

std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {"(cannot list " + folder + ")"};
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// The fault points a test arms: the step and the index of its file (kAny for
// every file), and the errno value it fails with, or kKill to end the
// process there as a kill would, leaving whatever the writer had made.
constexpr size_t kAny = SIZE_MAX;
constexpr int kKill = 0;
struct Fault {
  ReportSetStep step;
  size_t index;
  int error;
};
std::vector<Fault> g_faults;

int InjectFault(ReportSetStep step, size_t index) {
  for (const Fault& fault : g_faults) {
    if (fault.step != step || (fault.index != kAny && fault.index != index)) continue;
    if (fault.error == kKill) _exit(137);
    return fault.error;
  }
  return 0;
}

class ScopedFaults {
 public:
  explicit ScopedFaults(std::vector<Fault> faults) {
    g_faults = std::move(faults);
    SetReportSetFaultForTesting(InjectFault);
  }
  ~ScopedFaults() {
    SetReportSetFaultForTesting(nullptr);
    g_faults.clear();
  }
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
};

class ReportSetTest : public ::testing::Test {
 protected:
  // Four files, as a benchmark run writes.
  std::vector<ReportFile> Set(const std::string& suffix) const {
    return {{dir_ / "a.md", "summary " + suffix, "a failed"},
            {dir_ / "b.csv", "rows " + suffix, "b failed"},
            {dir_ / "c.json", "{\"" + suffix + "\":1}", "c failed"},
            {dir_ / "d.csv", "more rows " + suffix, "d failed"}};
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const ReportFile& file : Set("")) paths.push_back(file.path);
    return paths;
  }
  bool Exists(const std::string& path) const {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }
  void ExpectNoTemporaryFiles(const std::vector<ReportFile>& files) const {
    for (const ReportFile& file : files) EXPECT_FALSE(Exists(TemporaryReportPath(file.path)));
  }
  // The folder holds the set written with `suffix` byte for byte and nothing
  // else (no temporary file, no kept copy); with "" it holds nothing at all.
  void ExpectOnlyTheSet(const std::string& suffix) const {
    std::set<std::string> names;
    if (!suffix.empty()) {
      for (const ReportFile& file : Set(suffix)) {
        EXPECT_EQ(Read(file.path), file.text) << file.path;
        names.insert(file.path.substr(dir_.path().size() + 1));
      }
    }
    EXPECT_EQ(FolderEntries(dir_.path()), names);
  }
  // Runs WriteReportSet in a child process that `faults` end part way, as a
  // kill would, and returns the child's pid (the one its hidden files name).
  pid_t WriteKilled(const std::vector<ReportFile>& files, const std::vector<Fault>& faults) const {
    const pid_t child = fork();
    if (child == 0) {
      const ScopedFaults armed(faults);
      std::string error;
      WriteReportSet(files, &error);
      _exit(0);  // not killed: the test's fault point was never reached
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 137) << "the writer was not killed";
    return child;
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
  ExpectOnlyTheSet("new");
  EXPECT_EQ(error, "");
}

TEST_F(ReportSetTest, AFailureLeavesTheEarlierSetAndNoTemporaryFile) {
  std::string error;
  ASSERT_TRUE(WriteReportSet(Set("old"), &error));
  // The third file cannot be written at all; one in its place cannot be
  // replaced by a rename. Either way the first two were already written.
  const struct {
    std::string third_path;
    bool folder_in_place;
  } cases[] = {{dir_ / "missing/c.json", false}, {dir_ / "c-folder", true}};
  for (const auto& c : cases) {
    if (c.folder_in_place) {
      ASSERT_EQ(mkdir(c.third_path.c_str(), 0755), 0);
    }
    std::vector<ReportFile> files = Set("new");
    files[2].path = c.third_path;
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
  Write(KeptReportPath(files[1].path), "a kept copy from a killed run with our pid");
  std::string error;
  ASSERT_TRUE(WriteReportSet(files, &error)) << error;
  ExpectOnlyTheSet("new");
}

TEST_F(ReportSetTest, AFailedRenameGivesTheEarlierSetBack) {
  // Whichever rename fails, those before it are undone: the earlier set
  // comes back byte for byte, a file it did not have goes again, and no
  // hidden file stays. The copies kept where links are refused do as well.
  const struct {
    size_t failing;
    bool had_last_file;  // the earlier set had d.csv
    bool links_refused;
  } cases[] = {{0, true, false}, {1, true, false},  {2, true, false},
               {3, true, false}, {3, false, false}, {2, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("rename " + std::to_string(c.failing) + (c.had_last_file ? "" : ", no d.csv") +
                 (c.links_refused ? ", no hard links" : ""));
    std::string error;
    ASSERT_TRUE(WriteReportSet(Set("old"), &error));
    const std::string last = Set("old")[3].path;
    if (!c.had_last_file) {
      ASSERT_EQ(unlink(last.c_str()), 0);
    }
    ASSERT_EQ(chmod(Set("old")[1].path.c_str(), 0604), 0);
    std::vector<Fault> faults = {{ReportSetStep::kRename, c.failing, EIO}};
    if (c.links_refused) faults.push_back({ReportSetStep::kKeep, kAny, EPERM});
    const ScopedFaults armed(faults);
    errno = 0;
    EXPECT_FALSE(WriteReportSet(Set("new"), &error));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(error, Set("new")[c.failing].error);
    if (!c.had_last_file) {
      EXPECT_FALSE(Exists(last));
      Write(last, Set("old")[3].text);
    }
    ExpectOnlyTheSet("old");
    struct stat info;
    ASSERT_EQ(stat(Set("old")[1].path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u) << "the earlier file itself, or a copy with its mode";
  }
}

TEST_F(ReportSetTest, AFailedFirstSetLeavesNoFile) {
  for (size_t failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE("rename " + std::to_string(failing));
    const ScopedFaults armed({{ReportSetStep::kRename, failing, ENOSPC}});
    std::string error;
    EXPECT_FALSE(WriteReportSet(Set("new"), &error));
    EXPECT_EQ(error, Set("new")[failing].error);
    ExpectOnlyTheSet("");
  }
}

TEST_F(ReportSetTest, KeepsCopiesWhereHardLinksAreRefusedOrFailsUntouched) {
  const struct {
    bool copies_refused;  // neither a link nor a copy of c.json can be made
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copies_refused ? "no copy either" : "copies");
    std::string error;
    ASSERT_TRUE(WriteReportSet(Set("old"), &error));
    std::vector<Fault> faults = {{ReportSetStep::kKeep, kAny, EPERM}};
    if (c.copies_refused) faults.push_back({ReportSetStep::kCopy, 2, EIO});
    const ScopedFaults armed(faults);
    error.clear();
    EXPECT_EQ(WriteReportSet(Set("new"), &error), !c.copies_refused);
    EXPECT_EQ(error, c.copies_refused ? "c failed" : "");
    ExpectOnlyTheSet(c.copies_refused ? "old" : "new");
  }
}

TEST_F(ReportSetTest, TheNextRunRecoversWhatAKilledWriterLeft) {
  const std::string in = "Recovered the reports of an interrupted run in " + dir_.path() + ": ";
  const std::string whole = in + "the reports in place are a whole set; cleared ";
  const std::string restored = in + "restored the earlier set (rolled back ";
  const struct {
    const char* moment;
    std::vector<Fault> faults;
    bool earlier_set;
    const char* left;     // the set in the folder once recovered ("" for none)
    std::string warning;  // the one line about it
  } cases[] = {
      {"writing the third temporary file",
       {{ReportSetStep::kWrite, 2, kKill}},
       true,
       "old",
       whole + "2 hidden leftover files"},
      {"keeping the third report",
       {{ReportSetStep::kKeep, 2, kKill}},
       true,
       "old",
       whole + "6 hidden leftover files"},
      {"the first rename",
       {{ReportSetStep::kRename, 0, kKill}},
       true,
       "old",
       whole + "8 hidden leftover files"},
      {"the third rename",
       {{ReportSetStep::kRename, 2, kKill}},
       true,
       "old",
       restored + "a.md, b.csv) and cleared 6 hidden leftover files"},
      {"the last rename",
       {{ReportSetStep::kRename, 3, kKill}},
       true,
       "old",
       restored + "a.md, b.csv, c.json) and cleared 5 hidden leftover files"},
      {"the third rename, with copies for links",
       {{ReportSetStep::kKeep, kAny, EPERM}, {ReportSetStep::kRename, 2, kKill}},
       true,
       "old",
       restored + "a.md, b.csv) and cleared 6 hidden leftover files"},
      {"the third rename of a first set",
       {{ReportSetStep::kRename, 2, kKill}},
       false,
       "",
       restored + "a.md, b.csv) and cleared 6 hidden leftover files"},
      {"discarding the kept copies",
       {{ReportSetStep::kDiscard, 1, kKill}},
       true,
       "new",
       whole + "3 hidden leftover files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    for (const ReportFile& file : Set("")) unlink(file.path.c_str());
    std::string error;
    if (c.earlier_set) {
      ASSERT_TRUE(WriteReportSet(Set("old"), &error));
    }
    const pid_t writer = WriteKilled(Set("new"), c.faults);
    const std::string by_writer = "." + std::to_string(writer);
    size_t hidden = 0;
    for (const std::string& name : FolderEntries(dir_.path())) {
      hidden += name.size() > by_writer.size() &&
                name.compare(name.size() - by_writer.size(), by_writer.size(), by_writer) == 0;
    }
    EXPECT_NE(hidden, 0u) << "the killed writer left its hidden files";

    EXPECT_EQ(RecoverReportSet(Paths()), c.warning);
    ExpectOnlyTheSet(c.left);
    EXPECT_EQ(RecoverReportSet(Paths()), "") << "nothing is left to recover";
  }
}

TEST_F(ReportSetTest, RecoveryLeavesANewerSetAndOtherFilesAlone) {
  std::string error;
  ASSERT_TRUE(WriteReportSet(Set("old"), &error));
  const pid_t writer = WriteKilled(Set("new"), {{ReportSetStep::kRename, 2, kKill}});
  // A run that could not list the folder (a drop folder) wrote a whole set
  // since: the kept copies are older than it, and only go.
  ASSERT_TRUE(WriteReportSet(Set("newer"), &error));
  // Names like the writer's that are not its own: another report's, another
  // kind, no pid, a folder, the folder's lock.
  const std::string pid = std::to_string(writer);
  const std::set<std::string> others = {".e.csv.tmp." + pid,  ".a.md.old." + pid,
                                        ".a.md.tmp.",         ".a.md.tmp.12x",
                                        ".rk3576-bench.lock", "a.md.tmp." + pid};
  for (const std::string& name : others) Write(dir_ / name, "not the writer's");
  ASSERT_EQ(mkdir((dir_ / ".c.json.keep.1").c_str(), 0755), 0);

  EXPECT_EQ(RecoverReportSet(Paths()),
            "Recovered the reports of an interrupted run in " + dir_.path() +
                ": the reports in place are a whole set; cleared 6 hidden leftover files");
  for (const ReportFile& file : Set("newer")) EXPECT_EQ(Read(file.path), file.text);
  std::set<std::string> expected = others;
  for (const char* name : {"a.md", "b.csv", "c.json", "d.csv", ".c.json.keep.1"}) {
    expected.insert(name);
  }
  EXPECT_EQ(FolderEntries(dir_.path()), expected);
}

TEST_F(ReportSetTest, AFolderThatCannotBeListedIsLeftQuietly) {
  // A drop folder (mode 0333): the run may create files there, not list them.
  const std::string drop = dir_ / "drop";
  ASSERT_EQ(mkdir(drop.c_str(), 0755), 0);
  const std::string report = drop + "/a.md";
  const std::string leftover = drop + "/.a.md.tmp.1";
  Write(leftover, "half a summary");
  // Root lists any folder: the check runs as nobody then.
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(drop.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(drop.c_str(), 0333), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (as_root && setuid(65534) != 0) _exit(2);
    _exit(RecoverReportSet({report}).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(chmod(drop.c_str(), 0755), 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: cannot become nobody here; 1: it recovered";
  EXPECT_TRUE(Exists(leftover));
}

}  // namespace
}  // namespace tarnwick
