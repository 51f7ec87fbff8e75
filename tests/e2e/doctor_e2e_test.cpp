// End-to-end runs of rk3576-bench-doctor against fixture boards. Each board is
// the RK3576 fixture tree copied and changed by a few overrides, so that a
// case shows only what makes it differ from the good board.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/run_binary.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// One change to the board tree: write `text` to `path` (creating folders),
// remove `path` when `remove`, then set its mode when `mode` is not -1.
struct Override {
  // Relative, with no leading slash: Apply joins it to the root with the path operator, where an
  // absolute path would replace the root and reach the real system.
  std::string path;
  std::string text;
  bool remove = false;
  // A value other than -1 also tells Apply not to write the file, so `text` is ignored then.
  int mode = -1;
};

// An empty `text` still creates an empty file, which is how GoodBoard makes its device nodes.
Override Write(std::string path, std::string text) { return {std::move(path), std::move(text)}; }
Override Remove(std::string path) { return {std::move(path), "", true}; }
// Changes the mode and leaves the content alone, so the file must already be on the board, from
// the fixture or an earlier override.
Override Chmod(std::string path, int mode) { return {std::move(path), "", false, mode}; }

// Both folders end in a slash because the overrides append a file name to them directly.
const char* const kNpuDevfreq = "sys/devices/platform/27700000.npu/devfreq/27700000.npu/";
const char* const kGpuDevfreq = "sys/devices/platform/27800000.gpu/devfreq/27800000.gpu/";

// A board that can run the benchmark: device nodes open to this user, a
// recent driver, enough CMA, every clock pinned and an idle CPU.
std::vector<Override> GoodBoard() {
  // These are laid over the fixture tree and needn't describe the whole board. Only cpufreq
  // policy0 is written here, while the good board's expected line counts two policies, so the
  // fixture has to supply the other.
  return {
      Write("dev/mpp_service", ""),
      Write("dev/rga", ""),
      Write("dev/rknpu", ""),
      Write("dev/dma_heap/system", ""),
      Write("dev/dma_heap/cma", ""),
      Write("sys/kernel/debug/rknpu/version", "RKNPU driver: v0.9.8\n"),
      Write("proc/meminfo",
            "MemTotal:        8025560 kB\nMemAvailable:    7412348 kB\n"
            "CmaTotal:        1048576 kB\nCmaFree:         1040000 kB\n"),
      Write("sys/devices/system/cpu/cpufreq/policy0/scaling_governor", "performance\n"),
      Write("sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq", "2208000\n"),
      Write(std::string(kNpuDevfreq) + "governor", "performance\n"),
      Write(std::string(kNpuDevfreq) + "cur_freq", "950000000\n"),
      Write(std::string(kGpuDevfreq) + "governor", "performance\n"),
      Write(std::string(kGpuDevfreq) + "cur_freq", "950000000\n"),
      Write("sys/devices/platform/dmc/devfreq/dmc/governor", "performance\n"),
      Write("proc/stat", "cpu  1000 0 1000 8000 0 0 0 0 0 0\n"),
      Write("proc/1/stat", "1 (systemd) S 0 1 1 0 -1 4194560 0 0 0 0 50 20 0 0 20 0 1 0\n"),
  };
}

// The board a second later, for the CPU load sample: idle but for systemd.
std::vector<Override> IdleSecondLater() {
  // Compared with GoodBoard's sample, the CPU counters grow from 10000 to 10800 ticks, of which
  // 790 are idle. The 10 busy ticks are 1.25%, which the good board case expects as 1%. Process 1
  // gains 2 user and 1 system ticks. Changing either sample changes that figure.
  return {
      Write("proc/stat", "cpu  1005 0 1005 8790 0 0 0 0 0 0\n"),
      Write("proc/1/stat", "1 (systemd) S 0 1 1 0 -1 4194560 0 0 0 0 52 21 0 0 20 0 1 0\n"),
  };
}

// Overrides are applied in order, so a later one for the same path wins. That lets a case restate
// a file that GoodBoard or IdleSecondLater has already written.
void Apply(const std::string& root, const std::vector<Override>& overrides) {
  for (const Override& change : overrides) {
    const fs::path path = fs::path(root) / change.path;
    if (change.remove) {
      // Takes a single file or a whole folder, as for dev/dma_heap, and is no error when the path
      // is absent. A link is removed itself, not its target.
      fs::remove_all(path);
    } else if (change.mode == -1) {
      // The parent may be new to the tree, such as dev/dri for the render node case; folders that
      // exist are left as they are.
      fs::create_directories(path.parent_path());
      fs::remove(path);  // a link into the tree must not be written through
      std::ofstream(path) << change.text;
      // The mode of a newly created file depends on the umask of whoever runs the tests. Setting
      // it here gives owner and group read and write access everywhere, which the device node
      // checks depend on.
      chmod(path.c_str(), 0660);
    }
    // Reached with a mode only for Chmod overrides; Write and Remove leave it at -1.
    if (change.mode != -1) chmod(path.c_str(), static_cast<mode_t>(change.mode));
  }
}

// The two trees of one run, side by side in one temporary folder: `root` is the system as first
// sampled, `later` the files as they read at the second sample.
struct Board {
  // Must stay the first member: members are initialised in the order of declaration, and the two
  // paths below are built from it.
  TempDir dir;
  std::string root = dir / "board";
  std::string later = dir / "later";
};

// Call it once for each Board. The copy has no overwrite option, so copying the fixture over a
// filled root would throw at the first file already there.
void MakeBoard(Board* board, const std::vector<Override>& board_changes,
               const std::vector<Override>& later_changes) {
  // Links are copied as links, so the board keeps the fixture's layout. This is also why Apply
  // deletes a path before writing to it.
  fs::copy(RKBENCH_SYSTEM_FIXTURE, board->root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  Apply(board->root, GoodBoard());
  // Has to follow GoodBoard, or the good values would overwrite what the case changes.
  Apply(board->root, board_changes);
  // This tree is not a copy of the fixture: it holds just the files written by the two calls
  // below.
  fs::create_directories(board->later);
  Apply(board->later, IdleSecondLater());
  // A case replaces single files of the idle sample. The busy board restates proc/stat and adds
  // process 4242, while process 1 keeps its idle figures.
  Apply(board->later, later_changes);
}

// Runs the program on a board prepared by MakeBoard. The vectors are taken by value because the
// environment is extended here and both are then moved into the options.
RunResult RunDoctor(const Board& board, std::vector<std::string> args = {},
                    std::vector<std::string> environment = {},
                    const std::string& binary = RKBENCH_DOCTOR_BINARY) {
  environment.push_back("RKBENCH_SYSTEM_ROOT=" + board.root);
  environment.push_back("RKBENCH_SYSTEM_ROOT_LATER=" + board.later);
  RunOptions options;
  options.binary = binary;
  // Relative lookups start in the temporary folder, not in the folder the tests were started from.
  // MissingModelsListEveryFolderSearched relies on this when it expects a model folder under it.
  options.cwd = board.dir.path();
  options.args = std::move(args);
  options.environment = std::move(environment);
  return RunBench(options);
}

// The line that starts with `tag` and holds every one of `parts`.
bool HasLine(const std::string& out, const std::string& tag,
             const std::vector<std::string>& parts) {
  for (const std::string& line : Lines(out)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind(tag, 0) != 0) continue;
    bool all = true;
    // Parts may stand in any order and may overlap, but all must be in this one line. With no
    // parts, the tag alone is enough.
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// One line that the output must hold. Its place in the output is not checked, nor are further
// lines, so a case names only what it is about. The tag is a plain prefix, and the good board also
// uses "Summary:" as one.
struct Expected {
  std::string tag;  // "[ OK ]", "[WARN]", "[FAIL]"
  std::vector<std::string> parts;
};

TEST(DoctorEndToEnd, FixtureBoardsGiveTheirLinesAndExitStatus) {
  const struct {
    std::string name;
    std::vector<Override> board;
    // Changes to the second sample. For the busy board the total goes from 10000 to 11005 ticks
    // and idle from 8000 to 8500, so 505 of 1005 ticks are busy, or 50%. Process 4242 gains 490
    // ticks, or 49%.
    std::vector<Override> later;
    // Extra variables for the run. Where a fault is set to "once", only the first model fails and
    // the next one passes; with "always", each model expected in that case fails.
    std::vector<std::string> environment;
    // Sizes are given in kB on the board and expected in MiB: 65536 kB free of 131072 kB reads as
    // 64 MiB of 128 MiB. The little memory case leaves out the CMA entries altogether, which is
    // expected to be OK rather than a warning.
    std::vector<Expected> lines;
    // 1 as soon as one check fails; warnings alone leave it at 0.
    int exit_code;
  } cases[] = {
      {"good board",
       {},
       {},
       {},
       {{"[ OK ]", {"MPP service device node: /dev/mpp_service"}},
        {"[ OK ]", {"NPU device node: /dev/rknpu"}},
        {"[ OK ]", {"DMA heaps: /dev/dma_heap: cma, system"}},
        {"[ OK ]", {"NPU runtime and driver versions:", "RKNPU driver: v0.9.8"}},
        {"[ OK ]", {"Model yolov8m:", "1 input 640x640x3, 9 outputs"}},
        {"[ OK ]", {"Contiguous memory (CMA):"}},
        {"[ OK ]", {"CPU, NPU and DDR clocks: 2 cpufreq policies and 3 devfreq devices pinned"}},
        {"[ OK ]", {"Other processes' CPU use: 1% of all CPUs", "busiest systemd (pid 1"}},
        {"Summary:", {"0 fail"}}},
       0},
      {"no NPU node",
       {Remove("dev/rknpu")},
       {},
       {},
       {{"[FAIL]", {"NPU device node: /dev/rknpu missing -- load the rknpu kernel driver"}}},
       1},
      {"NPU as the rknpu driver's DRM render node",
       {Remove("dev/rknpu"), Write("dev/dri/renderD129", ""),
        Write("sys/class/drm/renderD129/device/uevent", "DRIVER=RKNPU\nOF_NAME=npu\n")},
       {},
       {},
       {{"[ OK ]", {"NPU device node: /dev/dri/renderD129"}}},
       0},
      {"no DMA heap",
       {Remove("dev/dma_heap")},
       {},
       {},
       {{"[FAIL]", {"DMA heaps: /dev/dma_heap missing", "CONFIG_DMABUF_HEAPS_SYSTEM"}}},
       1},
      {"device nodes without permission",
       {Chmod("dev/rga", 0), Chmod("dev/dma_heap/cma", 0)},
       {},
       {},
       {{"[FAIL]",
         {"RGA device node: /dev/rga not readable and writable by this user (mode 0000",
          "KERNEL==\"rga\"", "/etc/udev/rules.d/"}},
        {"[WARN]", {"DMA heaps: /dev/dma_heap: system usable; not readable", ": cma"}}},
       1},
      {"driver known to fail submits",
       {Write("sys/kernel/debug/rknpu/version", "RKNPU driver: v0.9.3\n")},
       {},
       {},
       {{"[WARN]",
         {"NPU runtime and driver versions:", "rknpu driver 0.9.3 is known to fail",
          "driver_0_9_3_submit_failures", "source: https://"}}},
       0},
      {"driver too old for core masks, in procfs",
       {Remove("sys/kernel/debug"), Write("proc/debug/rknpu/version", "RKNPU driver: v0.8.3\n")},
       {},
       {},
       {{"[WARN]", {"NPU runtime and driver versions:", "older than 0.9.6", "0.9.6 or newer"}}},
       0},
      {"model that will not initialise",
       {},
       {},
       {"RKBENCH_EMU_FAULTS=rknn.init=always"},
       {{"[FAIL]", {"Model yolov8n:", "rknn_init failed with RKNN_ERR_FAIL (-1)"}},
        {"[FAIL]", {"Model yolov8m:", "rknn_init failed"}},
        {"[WARN]",
         {"NPU runtime and driver versions: runtime unknown, driver RKNPU driver: v0.9.8; no model "
          "initialised"}}},
       1},
      // The first model's query fails; the next one that loads is asked the versions.
      {"model whose tensors the runtime will not describe",
       {},
       {},
       {"RKBENCH_EMU_FAULTS=rknn.query.output_attr.2=once,rknn.query.sdk_version=always"},
       {{"[FAIL]",
         {"Model yolov8n:",
          "rknn_query(RKNN_QUERY_OUTPUT_ATTR) failed with RKNN_ERR_FAIL (-1) -- 'dmesg"}},
        {"[ OK ]", {"Model yolov8s:"}},
        {"[WARN]",
         {"NPU runtime and driver versions:",
          "rknn_query(RKNN_QUERY_SDK_VERSION) failed with RKNN_ERR_FAIL (-1)"}}},
       1},
      {"media library that will not start",
       {},
       {},
       {"RKBENCH_EMU_FAULTS=mpp.create=always"},
       {{"[FAIL]", {"Media library version: mpp_create failed with MPP_ERR_MALLOC (-4)", "dmesg"}}},
       1},
      {"too little CMA",
       {Write("proc/meminfo",
              "MemTotal: 8025560 kB\nMemAvailable: 7412348 kB\nCmaTotal: 131072 kB\n"
              "CmaFree: 65536 kB\n")},
       {},
       {},
       {{"[WARN]",
         {"Contiguous memory (CMA): 64 MiB free of 128 MiB",
          "likely to fail where buffers come from CMA: 2k, 4k, 8k", "cma="}}},
       0},
      {"little memory",
       {Write("proc/meminfo", "MemTotal: 2025560 kB\nMemAvailable: 524288 kB\n")},
       {},
       {},
       {{"[WARN]", {"Available memory: 512 MiB available", "likely to fail: 8k"}},
        {"[ OK ]", {"Contiguous memory (CMA): no CMA area"}}},
       0},
      {"unpinned clocks",
       {Write("sys/devices/system/cpu/cpufreq/policy0/scaling_governor", "schedutil\n"),
        Write("sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq", "1416000\n"),
        Write(std::string(kNpuDevfreq) + "governor", "rknpu_ondemand\n")},
       {},
       {},
       {{"[WARN]",
         {"CPU, NPU and DDR clocks: Clocks not pinned at their maximum",
          "cpufreq policy0 (governor schedutil, 1416000 of 2208000 kHz)",
          "-- echo performance | sudo tee "
          "/sys/devices/system/cpu/cpufreq/policy0/scaling_governor; "
          "echo performance | sudo tee /sys/class/devfreq/27700000.npu/governor (see README"}}},
       0},
      {"busy board",
       {Write("proc/4242/stat", "4242 (stress ng) R 1 1 1 0 -1 0 0 0 0 0 100 0 0 0 20 0 1 0\n")},
       {Write("proc/stat", "cpu  1500 0 1005 8500 0 0 0 0 0 0\n"),
        Write("proc/4242/stat", "4242 (stress ng) R 1 1 1 0 -1 0 0 0 0 0 590 0 0 0 20 0 1 0\n")},
       {},
       {{"[WARN]",
         {"Other processes' CPU use: 50% of all CPUs", "busiest stress ng (pid 4242, 49%)"}}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new board for each case, so that no removed file or changed mode carries over to the next.
    Board board;
    MakeBoard(&board, c.board, c.later);
    const RunResult result = RunDoctor(board, {}, c.environment);
    // Not an ASSERT: after a wrong status the expected lines are still compared, and the remaining
    // cases still run.
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    for (const Expected& line : c.lines) {
      EXPECT_TRUE(HasLine(result.out, line.tag, line.parts))
          << line.tag << " " << line.parts.front() << "\n"
          << result.out;
    }
  }
}

TEST(DoctorEndToEnd, ChecksComeInTheirFixedOrderOnePerLine) {
  Board board;
  MakeBoard(&board, {}, {});
  const RunResult result = RunDoctor(board);
  const std::vector<std::string> lines = Lines(result.out);
  const std::vector<std::string> titles = {"Platform",
                                           "Build type",
                                           "Program version",
                                           "MPP service device node",
                                           "RGA device node",
                                           "NPU device node",
                                           "DMA heaps",
                                           "Media library (MPP)",
                                           "2D accelerator library (RGA)",
                                           "NPU runtime library (RKNN)",
                                           "Media library version",
                                           "RGA version",
                                           "NPU runtime and driver versions",
                                           "Model yolov8n",
                                           "Model yolov8s",
                                           "Model yolov8m",
                                           "Available memory",
                                           "Contiguous memory (CMA)",
                                           "CPU, NPU and DDR clocks",
                                           "Other processes' CPU use"};
  // The extra line is the summary. This must stop the test on a mismatch, because the loop below
  // indexes `lines` by title.
  ASSERT_EQ(lines.size(), titles.size() + 1) << result.out;
  for (size_t i = 0; i < titles.size(); ++i) {
    // A tag has 6 characters and a space follows, so the title starts at 7. The colon is compared
    // too, so that a longer title with the same beginning does not pass: for "Platform" the 9
    // characters are "Platform:".
    EXPECT_EQ(lines[i].substr(7, titles[i].size() + 1), titles[i] + ":") << lines[i];
  }
  EXPECT_EQ(lines.back().rfind("Summary: ", 0), 0u) << lines.back();
}

TEST(DoctorEndToEnd, JsonReportHoldsTheSameChecksAsTheText) {
  Board board;
  // One missing node gives the report a failed check, so that the advice and the failure count are
  // covered as well as the OK lines.
  MakeBoard(&board, {Remove("dev/rknpu")}, {});
  const std::string json_path = board.dir / "doctor.json";
  const RunResult result = RunDoctor(board, {"--json", json_path});
  ASSERT_EQ(result.exit_code, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(ReadFile(json_path));
  EXPECT_EQ(report["program"], "rk3576-bench-doctor");
  EXPECT_EQ(report["platform"], "emulated");
  EXPECT_FALSE(report["version"].get<std::string>().empty());
  const std::vector<std::string> lines = Lines(result.out);
  // The text has one line more than the JSON has checks: the summary. Equal counts make the index
  // in the loop below valid for both.
  ASSERT_EQ(report["checks"].size() + 1, lines.size());
  const std::map<std::string, std::string> tags = {
      {"ok", "[ OK ]"}, {"warn", "[WARN]"}, {"fail", "[FAIL]"}};
  std::set<std::string> ids;
  for (size_t i = 0; i < report["checks"].size(); ++i) {
    const nlohmann::json& check = report["checks"][i];
    const std::string status = check["status"];
    // Rebuilds the text line from the JSON fields and compares it whole, so any difference in
    // wording or order between the two outputs shows. An unknown status makes `at` throw.
    std::string line = tags.at(status) + " " + check["title"].get<std::string>() + ": " +
                       check["finding"].get<std::string>();
    // Advice is printed for warnings and failures only, after " -- ".
    if (status != "ok") line += " -- " + check["advice"].get<std::string>();
    EXPECT_EQ(lines[i], line);
    // `second` is false when the id was already in the set, so this requires each id to be unique.
    EXPECT_TRUE(ids.insert(check["id"].get<std::string>()).second) << check["id"];
  }
  // Index 5 is the sixth check in the fixed order, the NPU device node, whose file was removed
  // above. A check added before it shifts this number.
  EXPECT_EQ(report["checks"][5]["id"], "npu_node");
  EXPECT_EQ(report["checks"][5]["status"], "fail");
  EXPECT_EQ(report["summary"]["fail"], 1);
  // Renamed into place: no temporary file is left beside it.
  EXPECT_EQ(FolderEntries(board.dir.path()),
            (std::set<std::string>{"board", "later", "doctor.json"}));
}

TEST(DoctorEndToEnd, UnwritableJsonPathFailsAfterPrintingTheChecks) {
  Board board;
  // The board is good, so the exit status of 1 below comes from the report and not from a check.
  MakeBoard(&board, {}, {});
  const std::string json_path = board.dir / "no-such-folder/doctor.json";
  const RunResult result = RunDoctor(board, {"--json", json_path});
  EXPECT_EQ(result.exit_code, 1);
  // The leading newline requires at least one line before the summary.
  EXPECT_NE(result.out.find("\nSummary: "), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("Cannot write the JSON report to " + json_path), std::string::npos)
      << result.err;
}

TEST(DoctorEndToEnd, BadCommandLineExitsWithUsage) {
  Board board;
  // One board serves all the command lines, since none of these runs is expected to change it.
  MakeBoard(&board, {}, {});
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "Unknown option --bogus"},
      {{"--json"}, "Missing value for --json"},
      {{"stray"}, "Unexpected argument 'stray'"},
      {{"--model-dir="}, "Bad value '' for --model-dir"},
  };
  for (const auto& c : cases) {
    const RunResult result = RunDoctor(board, c.args);
    // 2 sets a wrong command line apart from the 1 of a failed check or report.
    EXPECT_EQ(result.exit_code, 2) << c.error;
    EXPECT_EQ(result.out, "");
    // The error has to be the very first text on standard error, with the usage right after it.
    EXPECT_EQ(result.err.rfind(c.error + "\nUsage: rk3576-bench-doctor [options]\n", 0), 0u)
        << result.err;
  }
  // Usage that was asked for goes to standard output with status 0, unlike the usage after an
  // error.
  const RunResult help = RunDoctor(board, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: rk3576-bench-doctor [options]\n", 0), 0u);
  EXPECT_NE(help.out.find("  --json <file>"), std::string::npos);
}

TEST(DoctorEndToEnd, MissingModelsListEveryFolderSearched) {
  // A copy of the program away from the build, so that no ../model finds them.
  Board board;
  MakeBoard(&board, {}, {});
  // The extra bin level gives the copy a parent folder of its own, so ../model resolves to
  // alone/model, which does not exist.
  fs::create_directories(board.dir / "alone/bin");
  const std::string binary = board.dir / "alone/bin/rk3576-bench-doctor";
  fs::copy_file(RKBENCH_DOCTOR_BINARY, binary);
  // This folder is never created; it must still be named among those searched.
  const std::string model_dir = board.dir / "empty-models";
  const RunResult result = RunDoctor(board, {"--model-dir", model_dir}, {}, binary);
  EXPECT_EQ(result.exit_code, 1);
  for (const char* key : {"yolov8n", "yolov8s", "yolov8m"}) {
    // The list is matched as one string, so its order counts: the option's folder, model under the
    // working folder, then model and share/rk3576-bench/model beside the program's bin folder. The
    // closing " --" shows that no further folder follows.
    EXPECT_TRUE(HasLine(result.out, "[FAIL]",
                        {std::string("Model ") + key + ": file not found: " + key +
                             "_rk3576.rknn; searched: " + model_dir + ", " + board.dir.path() +
                             "/model, " + board.dir.path() + "/alone/model, " + board.dir.path() +
                             "/alone/share/rk3576-bench/model --",
                         "see README \"Models\""}))
        << result.out;
  }
}

}  // namespace
}  // namespace e2e
