// What a run leaves behind when things go wrong around it: a disk that fills
// up, a folder it cannot write, a second run, Ctrl-C, a stalled debug
// collector, a huge file where a model should be, a 2D accelerator that fails
// mid-run. Each test checks what a user would: the earlier reports intact, no
// temporary file, the message and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/run_binary.h"
#include "tests/support/csv_table.h"
#include "tests/support/http_collector.h"
#include "tests/support/wait_bounds.h"

namespace e2e {
namespace {

using testsupport::CsvTable;

const char* const kReportNames[] = {"benchmark_summary.md", "video_codec_benchmark.csv",
                                    "yolov8_inference_benchmark.csv", "benchmark_results.json"};

std::map<std::string, std::string> ReportBytes(const std::string& folder) {
  std::map<std::string, std::string> bytes;
  for (const char* name : kReportNames) bytes[name] = ReadFile(folder + "/" + name);
  return bytes;
}

const std::set<std::string> kReportSet(std::begin(kReportNames), std::end(kReportNames));

// Writes a first report set into dir/benchmark_results and returns its bytes.
std::map<std::string, std::string> EarlierReports(const TempDir& dir) {
  const RunResult first = RunBench({"", dir.path(), SmallRun(), {}, ""});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  return ReportBytes(dir / "benchmark_results");
}

// A mount over a test's folder, made only when the test runs as root and
// the sandbox allows it, and undone however the test ends.
class ScopedMount {
 public:
  // A 64 KiB tmpfs: a disk that a few reports fill.
  static constexpr const char* kTinyDisk = "tiny disk";
  // The folder itself, read-only: not writable even by root.
  static constexpr const char* kReadOnlyView = "read-only view";

  ScopedMount(const std::string& where, const char* kind) : where_(where) {
    if (geteuid() != 0) return;
    if (kind == kTinyDisk) {
      mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0;
    } else {
      mounted_ =
          mount(where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
          mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    why_ = mounted_ ? "" : std::strerror(errno);
  }
  ~ScopedMount() {
    // Also after a half-made view: its bind mount stands even when the
    // read-only remount failed.
    if (mounted_ || geteuid() == 0) umount2(where_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string where_;
  bool mounted_ = false;
  std::string why_ = "not root";
};

// Fills the disk, then frees `pages` pages of it: tmpfs counts whole pages,
// so each report of a small run takes one, the result file two.
void FillLeavingPages(const std::string& folder, long pages) {
  const std::string filler = folder + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  struct stat info;
  ASSERT_EQ(stat(filler.c_str(), &info), 0);
  ASSERT_EQ(truncate(filler.c_str(), info.st_size / 4096 * 4096 - pages * 4096), 0);
}

TEST(ReportSafety, FullDiskLeavesTheEarlierSetUntouched) {
  const struct {
    long free_pages;
    const char* error;  // of the first report that no longer fits
  } cases[] = {{0, "Failed to write markdown report"},
               {1, "Failed to write video csv report"},
               {3, "Failed to write json report"}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string out_dir = dir / "out";
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    const ScopedMount disk(out_dir, ScopedMount::kTinyDisk);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << ")";
    const std::vector<std::string> args = SmallRun({"--output-dir", "out"});
    const RunResult first = RunBench({"", dir.path(), args, {}, ""});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::map<std::string, std::string> earlier = ReportBytes(out_dir);
    FillLeavingPages(out_dir, c.free_pages);

    const RunResult run = RunBench({"", dir.path(), args, {}, ""});
    EXPECT_EQ(run.exit_code, 1) << c.error;
    EXPECT_TRUE(EndsWith(run.err, std::string("Benchmark failed: ") + c.error + "\n")) << run.err;
    EXPECT_EQ(ReportBytes(out_dir), earlier) << c.error;
    std::set<std::string> expected = kReportSet;
    expected.insert("filler");
    EXPECT_EQ(FolderEntries(out_dir), expected) << c.error;
  }
}

// Why uid 65534 cannot run the program here, or "" when it can. Root's exec
// of the program may pass where that user's may not (the build lies in a
// folder only root may enter), and qemu-user, opening the program as that
// user, then exits 1 without a word: only the usage on stdout proves a start.
std::string UnprivilegedRunBlocked(const TempDir& dir) {
  const RunResult probe = RunBench({"", dir.path(), {"--help"}, {}, "65534"});
  if (probe.exit_code == 0 && probe.out.rfind("Usage: ", 0) == 0) return "";
  return "--help as uid 65534 exits " + std::to_string(probe.exit_code) +
         (probe.err.empty() ? " with nothing on stderr" : ": " + probe.err);
}

TEST(ReportSafety, ReadOnlyReportIsReplacedWithTheWholeNewSet) {
  TempDir dir;
  // Root writes a read-only file anyway, so only an unprivileged run shows
  // what a read-only report does.
  const std::string blocked = UnprivilegedRunBlocked(dir);
  if (!blocked.empty()) GTEST_SKIP() << "an unprivileged user cannot run the program: " << blocked;
  EarlierReports(dir);
  const std::string out_dir = dir / "benchmark_results";
  ASSERT_EQ(chmod((out_dir + "/video_codec_benchmark.csv").c_str(), 0444), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(out_dir.c_str(), 65534, 65534), 0);
  }
  const RunResult run =
      RunBench({"", dir.path(), SmallRun({"--resolutions", "1080p"}), {}, "65534"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const char* name : {"benchmark_summary.md", "video_codec_benchmark.csv"}) {
    const std::string text = ReadFile(out_dir + "/" + name);
    EXPECT_NE(text.find("1080p"), std::string::npos) << name;
    EXPECT_EQ(text.find("720p"), std::string::npos) << name;
  }
  EXPECT_EQ(FolderEntries(out_dir), kReportSet);
}

TEST(ReportSafety, UnwritableOutputFolderFailsBeforeMeasuring) {
  TempDir dir;
  const std::string out_dir = dir / "readonly";
  ASSERT_EQ(mkdir(out_dir.c_str(), 0555), 0);
  ASSERT_EQ(chmod(out_dir.c_str(), 0555), 0);
  // An unprivileged user where one can run the program, else root on a
  // read-only view of the folder.
  const std::string blocked = UnprivilegedRunBlocked(dir);
  const std::string user = blocked.empty() ? "65534" : "";
  std::unique_ptr<ScopedMount> view;
  if (!blocked.empty()) {
    view = std::make_unique<ScopedMount>(out_dir, ScopedMount::kReadOnlyView);
    if (!view->mounted()) {
      GTEST_SKIP() << "an unprivileged user cannot run the program (" << blocked
                   << ") and no read-only mount can be made (" << view->why() << ")";
    }
  }
  const RunResult run = RunBench({"", dir.path(), SmallRun({"--output-dir", out_dir}), {}, user});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Benchmark failed: Output directory is not writable: " + out_dir + "\n");
  EXPECT_EQ(run.out.find("[encode]"), std::string::npos) << run.out;
  EXPECT_TRUE(FolderEntries(out_dir).empty());
}

TEST(ReportSafety, WriteOnlyDropFolderTakesTheReports) {
  // The folder belongs to root (or, without root, to the user whose owner
  // bits 3 say the same): the run may create files there but not list them.
  for (const mode_t mode : {mode_t{01733}, mode_t{0333}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string blocked = UnprivilegedRunBlocked(dir);
    if (!blocked.empty())
      GTEST_SKIP() << "an unprivileged user cannot run the program: " << blocked;
    const std::string drop = dir / "drop";
    ASSERT_EQ(mkdir(drop.c_str(), 0755), 0);
    ASSERT_EQ(chmod(drop.c_str(), mode), 0);
    // The second run replaces the first one's set.
    for (const char* resolution : {"720p", "1080p"}) {
      const RunResult run = RunBench({"",
                                      dir.path(),
                                      SmallRun({"--output-dir", drop, "--resolutions", resolution}),
                                      {},
                                      "65534"});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_NE(run.out.find("Markdown summary: " + drop + "/benchmark_summary.md\n"),
                std::string::npos)
          << run.out;
      EXPECT_NE(ReadFile(drop + "/video_codec_benchmark.csv").find(resolution), std::string::npos);
    }
    ASSERT_EQ(chmod(drop.c_str(), 0755), 0);
    EXPECT_EQ(FolderEntries(drop), kReportSet) << "no lock or temporary file is left";
  }
}

TEST(ReportSafety, NextRunRecoversWhatAKilledRunLeft) {
  TempDir dir;
  EarlierReports(dir);
  const std::string out_dir = dir / "benchmark_results";
  // A run killed at its third rename (no pid reaches 4194304): all four
  // earlier reports kept, the first two replaced, the last two still
  // temporary files.
  const std::string pid = "4194304";
  for (size_t i = 0; i < 4; ++i) {
    const std::string report = out_dir + "/" + kReportNames[i];
    const std::string hidden = out_dir + "/." + kReportNames[i];
    ASSERT_EQ(link(report.c_str(), (hidden + ".keep." + pid).c_str()), 0);
    if (i < 2) {
      ASSERT_EQ(unlink(report.c_str()), 0);
      std::ofstream(report) << "the killed run's";
    } else {
      std::ofstream(hidden + ".tmp." + pid) << "the killed run's";
    }
  }
  const RunResult run = RunBench({"", dir.path(), SmallRun(), {}, ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  size_t lines = 0;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    if (line.find("interrupted run") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find("[WARN]"), std::string::npos) << line;
    EXPECT_TRUE(
        EndsWith(line, "Recovered the reports of an interrupted run in " + out_dir +
                           ": restored the earlier set (rolled back benchmark_summary.md, "
                           "video_codec_benchmark.csv) and cleared 6 hidden leftover files"))
        << line;
  }
  EXPECT_EQ(lines, 1u) << run.out;
  EXPECT_EQ(FolderEntries(out_dir), kReportSet);
}

// A run that measures for minutes unless it is stopped.
std::vector<std::string> LongInference() {
  return SmallRun({"--infer-frames", "100000000", "--detail-info"});
}

TEST(ReportSafety, SecondRunIntoTheSameFolderFailsAtOnce) {
  TempDir dir;
  RunningBench first({"", dir.path(), LongInference(), {}, ""});
  ASSERT_TRUE(first.WaitForOutput("[infer] start yolov8n"));
  const RunResult second = RunBench({"", dir.path(), SmallRun(), {}, ""});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(EndsWith(second.err, "Benchmark failed: Output directory is in use by another run: " +
                                       dir.path() + "/benchmark_results\n"))
      << second.err;
  EXPECT_EQ(second.out.find("[encode]"), std::string::npos);
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait().exit_code, 1);
}

TEST(ReportSafety, InterruptKeepsWhatWasMeasured) {
  const struct {
    int signal_number;
    const char* moment;  // the log line after which the signal is sent
    std::vector<std::string> args;
    int measured_encodes;  // rows that finished before the signal
  } cases[] = {
      {SIGINT, "[infer] start yolov8n", LongInference(), 3},
      {SIGTERM, "[encode] start 720p codec=mjpg",
       SmallRun({"--codec-frames", "100000000", "--detail-info"}), 0},
      // A dropped SSH session.
      {SIGHUP, "[infer] start yolov8n", LongInference(), 3},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RunningBench run({"", dir.path(), c.args, {}, ""});
    ASSERT_TRUE(run.WaitForOutput(c.moment)) << c.moment;
    run.Signal(c.signal_number);
    const RunResult result = run.Wait();
    EXPECT_EQ(result.exit_code, 1) << c.moment;
    EXPECT_TRUE(EndsWith(result.err, "Benchmark failed: Interrupted\n")) << result.err;

    const CsvTable video = CsvTable(ReadFile(dir / "benchmark_results/video_codec_benchmark.csv"));
    ASSERT_EQ(video.rows(), 4u) << c.moment;
    for (size_t row = 0; row < 3; ++row) {
      const bool measured = static_cast<int>(row) < c.measured_encodes;
      EXPECT_EQ(video.Cell(row, "encode_success"), measured ? "true" : "false") << row;
      EXPECT_EQ(video.Cell(row, "encode_error"), measured ? "" : "Interrupted") << row;
    }
    EXPECT_EQ(video.Cell(3, "decode_error"), c.measured_encodes > 0 ? "" : "Interrupted");
    const CsvTable inference =
        CsvTable(ReadFile(dir / "benchmark_results/yolov8_inference_benchmark.csv"));
    ASSERT_EQ(inference.rows(), 1u);
    EXPECT_EQ(inference.Cell(0, "success"), "false");
    EXPECT_EQ(inference.Cell(0, "error"), "Interrupted");
    EXPECT_EQ(FolderEntries(dir / "benchmark_results"), kReportSet);
  }
}

TEST(ReportSafety, SecondSignalEndsTheProcessAtOnce) {
  TempDir dir;
  RunningBench run({"", dir.path(), LongInference(), {}, ""});
  ASSERT_TRUE(run.WaitForOutput("[infer] start yolov8n"));
  // Different signals, so that both are delivered even when they arrive
  // together.
  run.Signal(SIGINT);
  run.Signal(SIGTERM);
  const int status = run.Wait().exit_code;
  EXPECT_TRUE(status == 128 + SIGTERM || status == 1) << status;
}

TEST(ReportSafety, AReaderThatWentAwayCostsOnlyItsLines) {
  const struct {
    std::vector<int> closed;  // which standard streams lead to a closed pipe
    const char* what;
  } cases[] = {
      {{1}, "standard output"},
      {{2}, "standard error"},
      {{1, 2}, "both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // INFO lines on standard output, the failed inference's ERROR line on
    // standard error: both streams are written to all through the run.
    const RunResult run = RunBenchIntoClosedPipes(
        {"", dir.path(), SmallRun({"--detail-info"}), {"RKBENCH_EMU_FAULTS=rknn.run=always"}, ""},
        c.closed);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(FolderEntries(dir / "benchmark_results"), kReportSet);
    const CsvTable video = CsvTable(ReadFile(dir / "benchmark_results/video_codec_benchmark.csv"));
    ASSERT_EQ(video.rows(), 4u);
    for (size_t row = 0; row < 3; ++row) EXPECT_EQ(video.Cell(row, "encode_success"), "true");
    EXPECT_EQ(video.Cell(3, "decode_success"), "true");
    const CsvTable inference =
        CsvTable(ReadFile(dir / "benchmark_results/yolov8_inference_benchmark.csv"));
    ASSERT_EQ(inference.rows(), 1u);
    EXPECT_EQ(inference.Cell(0, "success"), "false");
    EXPECT_TRUE(EndsWith(inference.Line(0), ",\"rknn_run failed, ret=-1\"")) << inference.Line(0);
    if (c.closed.size() == 1 && c.closed[0] == 2) {
      EXPECT_NE(run.out.find("\nBenchmark completed.\n"), std::string::npos) << run.out;
    }
  }
}

// The counts of the warning a run ends with when decoder debug events were
// lost: "... not delivered to <url>: D of R dropped unsent, U posted without
// an answer within 2 s; ...". All -1 when there is no such line.
struct LostEvents {
  long dropped = -1;
  long raised = -1;
  long unanswered = -1;
};

LostEvents FindLostEvents(const std::string& out) {
  LostEvents lost;
  const std::string marker = "Decoder debug events not delivered to ";
  const size_t line = out.find(marker);
  if (line == std::string::npos) return lost;
  const size_t counts = out.find(": ", line + marker.size());
  if (counts == std::string::npos) return lost;
  if (std::sscanf(out.c_str() + counts, ": %ld of %ld dropped unsent, %ld posted without",
                  &lost.dropped, &lost.raised, &lost.unanswered) != 3) {
    return LostEvents();
  }
  return lost;
}

// The decoder only queues its events; one poster sends them, each post
// bounded. Against a collector that accepts and never answers, the run goes
// on while the first post waits: each post reaches the collector at most once
// and is given up, the rest are dropped unsent, and the run says so. (On a
// busy machine the program's lowest-priority curl may give up before it
// connects.) That the decode figure stays as it is without events is measured
// by bench/debug_event_bench.
TEST(ReportSafety, StalledDebugCollectorLeavesTheDecodeFigureAlone) {
  testsupport::HttpCollector stalled(/*silent=*/true);
  TempDir dir;
  ASSERT_EQ(mkdir((dir / ".dbg").c_str(), 0755), 0);
  std::ofstream(dir / ".dbg/mpp-decode-hang.env") << "DEBUG_SERVER_URL=" << stalled.url() << "\n";
  const RunResult run = RunBench({"", dir.path(), SmallRun(), {"RK3576_MPP_DEBUG_REPORT=1"}, ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const CsvTable video = CsvTable(ReadFile(dir / "benchmark_results/video_codec_benchmark.csv"));
  EXPECT_EQ(video.Cell(3, "decode_success"), "true");
  EXPECT_EQ(video.Cell(3, "decoded_frames"), "3");

  const LostEvents lost = FindLostEvents(run.out);
  ASSERT_GT(lost.raised, 0) << run.out;
  EXPECT_NE(run.out.find(stalled.url()), std::string::npos);
  EXPECT_GE(lost.unanswered, 1);
  EXPECT_GE(lost.dropped, 1);
  EXPECT_EQ(lost.dropped + lost.unanswered, lost.raised);  // none answered
  ASSERT_TRUE(stalled.TakeInPending(testsupport::kBackgroundWaitMs));
  const size_t reached = stalled.targets().size();
  EXPECT_LE(reached, static_cast<size_t>(lost.unanswered));
  EXPECT_EQ(stalled.ClosedByClient(), reached);
}

TEST(ReportSafety, HugeFileAtTheModelPathIsRefusedUnread) {
  TempDir dir;
  const std::string models = dir / "models";
  ASSERT_EQ(mkdir(models.c_str(), 0755), 0);
  const int fd = open((models + "/yolov8n_rk3576.rknn").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);  // sparse: no disk space taken
  close(fd);
  const RunResult run = RunBench({"", dir.path(), SmallRun({"--model-dir", models}), {}, ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const CsvTable inference =
      CsvTable(ReadFile(dir / "benchmark_results/yolov8_inference_benchmark.csv"));
  EXPECT_EQ(inference.Cell(0, "success"), "false");
  EXPECT_EQ(inference.Cell(0, "error"),
            "Model file is too large (over 1 GiB): " + models + "/yolov8n_rk3576.rknn");
  EXPECT_LT(run.max_rss_kb, 512L * 1024) << "peak memory of the run, in KiB";
}

TEST(ReportSafety, RowsSayWhichPathPreprocessedTheirFrames) {
  TempDir dir;
  // The accelerator fails on its third frame (the second measured one) and
  // the CPU letterboxes the rest.
  const RunResult run =
      RunBench({"", dir.path(), SmallRun(), {"RKBENCH_EMU_FAULTS=rga.improcess=3"}, ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json json =
      nlohmann::json::parse(ReadFile(dir / "benchmark_results/benchmark_results.json"));
  const nlohmann::json& row = json["benchmarks"].back();
  EXPECT_EQ(row["name"], "infer/yolov8n");
  EXPECT_EQ(row["preprocess_rga_frames"], 1);
  EXPECT_EQ(row["preprocess_cpu_frames"], 2);
  const std::string warning =
      "Preprocess figures mix RGA and CPU frames: yolov8n (1 on RGA, 2 on the CPU)";
  EXPECT_NE(run.out.find("[WARN]"), std::string::npos);
  EXPECT_NE(run.out.find(warning), std::string::npos) << run.out;
  EXPECT_NE(json["context"].dump().find(warning), std::string::npos);
}

}  // namespace
}  // namespace e2e
