// End-to-end runs of rk3576-bench-capacity on the emulated platform, with
// short measuring windows and at most two streams so that they stay quick
// under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/run_binary.h"
#include "tests/support/csv_table.h"

namespace e2e {
namespace {

using testsupport::CsvTable;

std::vector<std::string> Tiny(std::vector<std::string> mode_args) {
  for (const char* arg : {"--resolution", "720p", "--seconds", "0.5", "--max-streams", "2"}) {
    mode_args.push_back(arg);
  }
  return mode_args;
}

std::vector<std::string> Environment(const std::string& extra = "") {
  std::vector<std::string> environment = {"RKBENCH_SYSTEM_ROOT=" RKBENCH_SYSTEM_FIXTURE};
  if (!extra.empty()) environment.push_back(extra);
  return environment;
}

// Every file a run of `mode` writes: each named for its mode.
std::set<std::string> CapacityFiles(const std::string& mode) {
  return {"capacity_" + mode + "_summary.md", "capacity_" + mode + ".csv",
          "capacity_" + mode + ".json"};
}

struct Reports {
  std::string summary;
  CsvTable csv;
  nlohmann::json json;
};

Reports ReadReports(const TempDir& dir, const std::string& mode) {
  const std::string folder = dir / "capacity_results";
  EXPECT_EQ(FolderEntries(folder), CapacityFiles(mode));
  return {ReadFile(folder + "/capacity_" + mode + "_summary.md"),
          CsvTable(ReadFile(folder + "/capacity_" + mode + ".csv")),
          nlohmann::json::parse(ReadFile(folder + "/capacity_" + mode + ".json"))};
}

TEST(CapacityEndToEnd, EveryModeAnswersAndWritesItsReports) {
  const struct {
    std::vector<std::string> args;
    std::string mode;
    std::string answer_prefix;
    std::string entry_prefix;
  } cases[] = {
      {{"encode", "--codec", "mjpg"},
       "encode",
       "MJPEG 720p30 encode: ",
       "capacity/encode/720p/mjpg/streams:"},
      {{"decode", "--codec", "h264"},
       "decode",
       "H.264 720p30 decode: ",
       "capacity/decode/720p/h264/streams:"},
      // A camera frame takes tens of milliseconds under ThreadSanitizer: at
      // 30 fps a loaded machine would miss every frame and measure nothing.
      {{"camera", "--fps", "5"},
       "camera",
       "camera 720p5 with yolov8n: ",
       "capacity/camera/720p/yolov8n/streams:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    const RunResult run = RunBench({"", dir.path(), Tiny(c.args), Environment(), ""});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_NE(lines.front().find("[WARN]"), std::string::npos) << "the emulation says so first";
    EXPECT_EQ(lines[lines.size() - 5], "Capacity benchmark completed.");
    const std::string answer = lines[lines.size() - 4];
    EXPECT_EQ(answer.rfind(c.answer_prefix, 0), 0u) << answer;

    const Reports reports = ReadReports(dir, c.mode);
    EXPECT_EQ(reports.summary.rfind("# RK3576 Capacity Summary\n\n**" + answer + "**\n", 0), 0u)
        << reports.summary;
    EXPECT_NE(reports.summary.find("software emulation"), std::string::npos);

    const nlohmann::json& benchmarks = reports.json["benchmarks"];
    ASSERT_EQ(benchmarks.size(), reports.csv.rows());
    for (const nlohmann::json& entry : benchmarks) {
      EXPECT_EQ(entry["name"].get<std::string>().rfind(c.entry_prefix, 0), 0u) << entry["name"];
      EXPECT_FALSE(entry.contains("error_occurred")) << entry.dump();
      EXPECT_GT(entry["items_per_second"].get<double>(), 0.0);
      EXPECT_TRUE(entry["samples_after"].is_object()) << "the board is sampled after each row";
    }
    const nlohmann::json& context = reports.json["context"]["rk3576_bench"];
    EXPECT_EQ(context["platform"], "emulated");
    EXPECT_EQ(context["settings"]["mode"], c.mode);
    EXPECT_FALSE(context["warnings"].empty()) << "the fixture's clocks are not pinned";
    EXPECT_EQ(context["answers"][0], answer);
  }
}

TEST(CapacityEndToEnd, TheNpuSweepCoversEveryMaskAndContextCount) {
  TempDir dir;
  const RunResult run = RunBench({"", dir.path(), {"npu", "--seconds", "0.5"}, Environment(), ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\nyolov8n: "), std::string::npos) << run.out;
  const Reports reports = ReadReports(dir, "npu");
  const CsvTable& csv = reports.csv;
  ASSERT_EQ(reports.json["benchmarks"].size(), csv.rows());
  EXPECT_EQ(reports.json["benchmarks"][0]["name"], "capacity/npu/yolov8n/contexts:1/cores:auto");
  std::vector<std::string> configurations;
  for (size_t row = 0; row < csv.rows(); ++row) {
    configurations.push_back(csv.Cell(row, "contexts") + "/" + csv.Cell(row, "cores"));
    // Under ThreadSanitizer on a loaded machine one inference can take
    // seconds, and four contexts on two cores may outlast the time limit.
    EXPECT_TRUE(csv.Cell(row, "failed") == "false" ||
                csv.Cell(row, "error").rfind("Timed out after ", 0) == 0)
        << csv.Line(row);
  }
  EXPECT_EQ(configurations,
            (std::vector<std::string>{"1/auto", "1/0", "1/1", "1/0+1", "2/auto", "2/round-robin",
                                      "3/auto", "3/round-robin", "4/auto", "4/round-robin"}));
}

// The first context of a row is a model of its own; only the extra ones
// are duplicates, so a runtime that cannot duplicate fails those rows alone.
TEST(CapacityEndToEnd, OnlyExtraContextsDependOnDuplication) {
  const std::string fault = "RKBENCH_EMU_FAULTS=rknn.dup_context=always";
  {
    SCOPED_TRACE("npu");
    TempDir dir;
    const RunResult run =
        RunBench({"", dir.path(), {"npu", "--seconds", "0.5"}, Environment(fault), ""});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Reports reports = ReadReports(dir, "npu");
    ASSERT_EQ(reports.csv.rows(), 10u);
    for (size_t row = 0; row < reports.csv.rows(); ++row) {
      const bool single = reports.csv.Cell(row, "contexts") == "1";
      EXPECT_EQ(reports.csv.Cell(row, "failed"), single ? "false" : "true")
          << reports.csv.Line(row);
      if (!single) {
        EXPECT_EQ(reports.json["benchmarks"][row]["error_detail"],
                  "rknn_dup_context returned -1 (RKNN_ERR_FAIL)");
      }
    }
  }
  {
    SCOPED_TRACE("camera");
    TempDir dir;
    // At 2 fps one stream keeps real time under a sanitizer too, so the
    // search always reaches N=2, the first N that needs a duplicate.
    const RunResult run =
        RunBench({"", dir.path(), Tiny({"camera", "--fps", "2"}), Environment(fault), ""});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const CsvTable csv = ReadReports(dir, "camera").csv;
    ASSERT_EQ(csv.rows(), 2u);
    EXPECT_EQ(csv.Cell(0, "failed"), "false") << csv.Line(0);
    EXPECT_EQ(csv.Cell(1, "failed"), "true") << csv.Line(1);
    EXPECT_NE(run.out.find("camera 720p2 with yolov8n: 1 stream\n"), std::string::npos) << run.out;
  }
}

// At 2 fps one MJPEG stream keeps real time even under qemu-user or a
// sanitizer, so the search always goes on to N=2.
std::vector<std::string> SlowMjpegEncode() {
  return Tiny({"encode", "--codec", "mjpg", "--fps", "2"});
}

// The second encoder created in the run (one of N=2) fails to open: N=2
// is a failed row with the platform's error, and the answer is 1.
TEST(CapacityEndToEnd, AFaultFailsItsRowNotTheRun) {
  TempDir dir;
  const RunResult run = RunBench(
      {"", dir.path(), SlowMjpegEncode(), Environment("RKBENCH_EMU_FAULTS=mpp.create=2"), ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Reports reports = ReadReports(dir, "encode");
  const CsvTable& csv = reports.csv;
  ASSERT_EQ(csv.rows(), 2u);
  EXPECT_EQ(csv.Cell(0, "sustained"), "true");
  EXPECT_EQ(csv.Cell(1, "streams"), "2");
  EXPECT_EQ(csv.Cell(1, "failed"), "true");
  EXPECT_EQ(csv.Cell(1, "sustained"), "false");
  // Either instance of N=2 may be the one to create its encoder first.
  EXPECT_TRUE(csv.Cell(1, "error") == "Instance 1: MppEncoder::Open failed" ||
              csv.Cell(1, "error") == "Instance 2: MppEncoder::Open failed")
      << csv.Cell(1, "error");
  EXPECT_NE(run.out.find("MJPEG 720p2 encode: 1 stream\n"), std::string::npos) << run.out;
  // The result file names the platform call behind the row's short text.
  EXPECT_EQ(reports.json["benchmarks"][1]["error_detail"],
            "mpp_create returned -4 (MPP_ERR_MALLOC)");
  EXPECT_FALSE(reports.json["benchmarks"][0].contains("error_detail"));
}

TEST(CapacityEndToEnd, TheTimeLimitEndsAHungInstance) {
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = RunBench(
      {"", dir.path(), SlowMjpegEncode(), Environment("RKBENCH_EMU_FAULTS=mpp.enc.hang=2"), ""});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The limit is wall time, under half a minute for this plan however busy the
  // machine; the rest is room for the run around it. Without the limit the
  // run would never end.
  EXPECT_LT(elapsed, std::chrono::seconds(90));
  const CsvTable csv = ReadReports(dir, "encode").csv;
  ASSERT_EQ(csv.rows(), 2u);
  EXPECT_EQ(csv.Cell(0, "failed"), "false");
  EXPECT_EQ(csv.Cell(1, "failed"), "true");
  EXPECT_EQ(csv.Cell(1, "error").rfind("Timed out after ", 0), 0u) << csv.Line(1);
  // The second encoder made is one of N=2's, whichever opened first.
  const std::string error = csv.Cell(1, "error");
  EXPECT_TRUE(error.find("instance 1 did not return") != std::string::npos ||
              error.find("instance 2 did not return") != std::string::npos)
      << error;
  const nlohmann::json entry = ReadReports(dir, "encode").json["benchmarks"][1];
  EXPECT_EQ(entry["error_occurred"], true);
}

TEST(CapacityEndToEnd, InterruptWritesWhatWasMeasured) {
  // SIGHUP: a dropped SSH session.
  for (const int signal_number : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    RunningBench run({"",
                      dir.path(),
                      {"encode", "--codec", "mjpg", "--resolution", "720p", "--seconds", "100"},
                      Environment("RKBENCH_EMU_FAULTS=mpp.enc.hang"),
                      ""});
    ASSERT_TRUE(run.WaitForOutput("Emulated platform"));
    run.Signal(signal_number);
    const RunResult result = run.Wait();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(EndsWith(result.err, "Capacity benchmark failed: Interrupted\n")) << result.err;
    const Reports reports = ReadReports(dir, "encode");
    EXPECT_EQ(reports.json["context"]["rk3576_bench"]["settings"]["interrupted"], true);
    EXPECT_NE(reports.summary.find("interrupted"), std::string::npos);
  }
}

// As after `rk3576-bench-capacity ... | head -n 2`: the reader is gone before
// the first line, and the run still measures and writes its reports.
TEST(CapacityEndToEnd, AClosedOutputPipeCostsOnlyItsLines) {
  TempDir dir;
  const RunResult run =
      RunBenchIntoClosedPipes({"", dir.path(), SlowMjpegEncode(), Environment(), ""}, {1, 2});
  EXPECT_EQ(run.exit_code, 0);
  const Reports reports = ReadReports(dir, "encode");
  ASSERT_GE(reports.csv.rows(), 1u);
  EXPECT_EQ(reports.csv.Cell(0, "failed"), "false");
  EXPECT_EQ(reports.json["context"]["rk3576_bench"]["answers"].size(), 1u);
}

// Every file in `folder` by name, with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : FolderEntries(folder)) {
    contents[name] = ReadFile(folder + "/" + name);
  }
  return contents;
}

// A capacity run into the main program's folder, and a second mode into the
// same folder, replace no file of the runs before them: each mode's files
// are named for it, and benchmark_results.json stays the main program's.
TEST(CapacityEndToEnd, ItsFilesLeaveTheMainRunAndOtherModesInPlace) {
  TempDir dir;
  const std::string folder = dir / "benchmark_results";
  const RunResult main_run =
      RunBench({RKBENCH_MAIN_BINARY, dir.path(), SmallRun(), Environment(), ""});
  ASSERT_EQ(main_run.exit_code, 0) << main_run.err;
  const std::map<std::string, std::string> main_files = FolderContents(folder);
  ASSERT_EQ(main_files.count("benchmark_results.json"), 1u);

  std::set<std::string> expected;
  for (const auto& [name, text] : main_files) expected.insert(name);
  std::map<std::string, std::string> earlier_modes;
  for (const std::string mode : {"encode", "decode"}) {
    SCOPED_TRACE(mode);
    const RunResult run =
        RunBench({"",
                  dir.path(),
                  {mode, "--codec", "mjpg", "--resolution", "720p", "--fps", "2", "--seconds",
                   "0.5", "--max-streams", "1", "--output-dir", folder},
                  Environment(),
                  ""});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("Report: " + folder + "/capacity_" + mode + ".json\n"),
              std::string::npos)
        << run.out;
    const std::set<std::string> own = CapacityFiles(mode);
    expected.insert(own.begin(), own.end());
    EXPECT_EQ(FolderEntries(folder), expected);
    const std::map<std::string, std::string> now = FolderContents(folder);
    // Compared as bytes; a failure names the file rather than printing both.
    for (const auto& [name, text] : main_files) EXPECT_TRUE(now.at(name) == text) << name;
    for (const auto& [name, text] : earlier_modes) EXPECT_TRUE(now.at(name) == text) << name;
    const nlohmann::json result = nlohmann::json::parse(now.at("capacity_" + mode + ".json"));
    EXPECT_EQ(result["context"]["rk3576_bench"]["settings"]["mode"], mode);
    EXPECT_EQ(result["benchmarks"][0]["name"], "capacity/" + mode + "/720p/mjpg/streams:1");
    for (const std::string& name : own) earlier_modes[name] = now.at(name);
  }
}

TEST(CapacityEndToEnd, BadOptionsGiveOneLineAndExitStatus1) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "Missing mode (encode, decode, camera, npu or soak)"},
      {{"stream"}, "Unknown mode 'stream' (expected encode, decode, camera, npu or soak)"},
      {{"encode", "--codec", "vp9"}, "Bad value 'vp9' for --codec"},
      {{"encode", "--fps", "30x"}, "Bad value '30x' for --fps"},
      {{"encode", "--seconds", "0"}, "Bad value '0' for --seconds"},
      {{"encode", "--seconds", "0x2"}, "Bad value '0x2' for --seconds"},
      {{"encode", "--seconds", "1e-9"}, "Bad value '1e-9' for --seconds"},
      {{"encode", "--seconds", "0.2"}, "Bad value '0.2' for --seconds"},
      {{"encode", "--max-streams", " 4"}, "Bad value ' 4' for --max-streams"},
      {{"encode", "--max-streams", "0"}, "Bad value '0' for --max-streams"},
      {{"decode", "--resolution"}, "Missing value for --resolution"},
      {{"camera", "--frames", "3"}, "Unknown option --frames"},
      {{"npu", "encode"}, "Unexpected argument 'encode'"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const RunResult run = RunBench({"", dir.path(), c.args, {}, ""});
    EXPECT_EQ(run.exit_code, 1) << c.message;
    EXPECT_EQ(run.err, c.message + " (see --help)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(FolderEntries(dir.path()).empty()) << "nothing is created before options hold";
  }
}

}  // namespace
}  // namespace e2e
