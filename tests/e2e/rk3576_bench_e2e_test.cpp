// End-to-end runs of the built program on the emulated platform, each in a
// folder of its own with small frame counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/run_binary.h"
#include "tests/support/csv_table.h"

namespace e2e {
namespace {

using testsupport::CsvTable;

// Compared whole with the header row, so a renamed, added or moved column fails the test. The
// pieces join with nothing between them, which is why each one has to carry its own commas.
const char kVideoCsvHeader[] =
    "type,resolution,width,height,codec_name,bitrate_bps,encode_success,encode_fps,encode_avg_ms,"
    "encode_p95_ms,decode_success,decode_partial,decoded_frames,expected_decoded_frames,decode_fps,"
    "decode_avg_ms,decode_p95_ms,encoded_bytes,encode_error,decode_error";
// The split falls inside a column name: "npu_avg_" and "ms" join to npu_avg_ms.
const char kInferenceCsvHeader[] =
    "model_name,model_path,success,infer_fps,infer_avg_ms,infer_p95_ms,preprocess_avg_ms,npu_avg_"
    "ms,error";

// Cuts the path at its last slash and keeps no trailing one, so "/b/bin/tool" gives "/b/bin" and
// callers add the separator themselves. Without any slash, rfind returns npos and the whole string
// comes back.
std::string ExecutableDir() {
  const std::string binary = RKBENCH_BINARY;
  return binary.substr(0, binary.rfind('/'));
}

// Drops lines from the front until count remain: ten lines with a count of 4 lose the first six. A
// shorter text comes back whole, so a caller that indexes the result has to check its size or
// compare the full vector. The cast is there because iterator arithmetic is signed.
std::vector<std::string> LastLines(const std::string& text, size_t count) {
  std::vector<std::string> lines = Lines(text);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

// The run without faults: what it prints, both CSV files and the summary are checked against each
// other's layout. The exit code is an ASSERT because everything after it reads files that a failed
// run would not have left.
TEST(EndToEnd, OneResolutionAndOneModel) {
  TempDir dir;
  const RunResult run = RunBench({"", dir.path(), SmallRun(), {}, ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const std::string out_dir = dir / "benchmark_results";
  // Comparing the whole vector pins the order of the closing lines and also that nothing is
  // printed after them.
  EXPECT_EQ(LastLines(run.out, 4),
            (std::vector<std::string>{
                "Benchmark completed.", "Markdown summary: " + out_dir + "/benchmark_summary.md",
                "Video CSV: " + out_dir + "/video_codec_benchmark.csv",
                "Inference CSV: " + out_dir + "/yolov8_inference_benchmark.csv"}));
  EXPECT_NE(run.out.find("[WARN]"), std::string::npos)
      << "the emulated platform must say so at start";

  const CsvTable video(ReadFile(out_dir + "/video_codec_benchmark.csv"));
  // Three encode rows, one per codec, then one decode row. This has to stop the test on a
  // mismatch, since the checks below address rows by index.
  ASSERT_EQ(video.rows(), 4u);
  EXPECT_EQ(video.header(), kVideoCsvHeader);
  // The array's order is the expected row order; row i must name codecs[i].
  const char* codecs[] = {"mjpg", "h264", "h265"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(video.Cell(i, "type"), "encode");
    EXPECT_EQ(video.Cell(i, "resolution"), "720p");
    EXPECT_EQ(video.Cell(i, "codec_name"), codecs[i]);
    EXPECT_EQ(video.Cell(i, "encode_success"), "true") << video.Line(i);
  }
  EXPECT_EQ(video.Cell(3, "type"), "decode");
  EXPECT_EQ(video.Cell(3, "decode_success"), "true") << video.Line(3);
  // Cells are text, so the count is compared as a string. Matching the expected count shows that
  // no frame of this small run was lost.
  EXPECT_EQ(video.Cell(3, "decoded_frames"), "3");
  EXPECT_EQ(video.Cell(3, "expected_decoded_frames"), "3");

  const CsvTable inference(ReadFile(out_dir + "/yolov8_inference_benchmark.csv"));
  ASSERT_EQ(inference.rows(), 1u);
  EXPECT_EQ(inference.header(), kInferenceCsvHeader);
  EXPECT_EQ(inference.Cell(0, "model_name"), "yolov8n");
  // The path is the search folder joined as it stands, with "/../" left in, so a program that
  // normalised its paths would fail here.
  EXPECT_EQ(inference.Cell(0, "model_path"), ExecutableDir() + "/../model/yolov8n_rk3576.rknn");
  EXPECT_EQ(inference.Cell(0, "success"), "true") << inference.Line(0);
  // Timings depend on the machine, so the value is only required to parse as a number and to be
  // above zero.
  EXPECT_GT(std::stod(inference.Cell(0, "infer_avg_ms")), 0.0);

  const std::string summary = ReadFile(out_dir + "/benchmark_summary.md");
  EXPECT_NE(
      summary.find(
          "- Inference benchmark uses 640x640 synthetic NV12 frames and measures full Infer call "
          "latency.\n- These figures come from a software emulation"),
      std::string::npos)
      << summary;
  // The section belongs to runs with failed rows, so a run that succeeds throughout must leave out
  // its heading as well.
  EXPECT_EQ(summary.find("## Failure Details"), std::string::npos);
}

// One fault that fires at every encoder setup breaks all measurements of the run. The program
// still has to exit with 0 and record each failure in its row, with a reason that fits that row.
TEST(EndToEnd, EveryEncoderFailingToOpenIsRecordedNotFatal) {
  TempDir dir;
  const RunResult run = RunBench({"",
                                  dir.path(),
                                  SmallRun({"--resolutions", "720p,1080p"}),
                                  {"RKBENCH_EMU_FAULTS=mpp.enc.cfg=always"},
                                  ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const CsvTable video(ReadFile(dir / "benchmark_results/video_codec_benchmark.csv"));
  // Two resolutions times three codecs give six encode rows, followed by one decode row per
  // resolution. The rows are grouped by type, not by resolution, so the loops below split at index
  // 6.
  ASSERT_EQ(video.rows(), 6u + 2u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(video.Cell(i, "encode_error"), "MppEncoder::Open failed") << video.Line(i);
  }
  // The decode rows do not report a decoder error: with no MJPG encode to work from they are
  // skipped, and the text has to name that cause.
  for (size_t i = 6; i < 8; ++i) {
    EXPECT_EQ(video.Cell(i, "decode_error"), "Skipped because MJPG encode benchmark failed")
        << video.Line(i);
  }
  const std::string summary = ReadFile(dir / "benchmark_results/benchmark_summary.md");
  EXPECT_NE(summary.find("## Failure Details"), std::string::npos);
  // This is the inference row's error. The encoder fault reaches that measurement too, through the
  // allocation of its frame buffer.
  EXPECT_NE(summary.find("Failed to allocate benchmark frame buffer"), std::string::npos);
  EXPECT_NE(run.err.find("[ERROR]"), std::string::npos) << "the encoder logs its platform failure";
}

// Where each log record of a terminal's text starts: it must be at the start
// of a line or right after the erase sequence that removed the progress line.
std::vector<std::string> RecordsNotStartingALine(const std::string& shown) {
  // A carriage return moves to the start of the line, and the escape sequence clears from there to
  // the line's end.
  const std::string erase = "\r\033[K";
  // Only the length of this sample matters: a record's time stamp is 23 characters long and stands
  // directly before the level tag.
  const size_t stamp = std::string("2026-01-01 00:00:00.000").size();
  std::vector<std::string> glued;
  for (const char* level : {" [ERROR]", " [WARN]"}) {
    for (size_t at = shown.find(level); at != std::string::npos; at = shown.find(level, at + 1)) {
      // The positions are unsigned. A tag found within the first 23 characters has no room for a
      // stamp before it, and the subtraction would wrap around.
      if (at < stamp) continue;
      const size_t start = at - stamp;
      // A record may start at the very beginning, after a newline, or directly after the four
      // bytes of the erase sequence. The size check keeps the second subtraction from wrapping
      // when the record starts within the first four bytes.
      const bool clean =
          start == 0 || shown[start - 1] == '\n' ||
          (start >= erase.size() && shown.compare(start - erase.size(), erase.size(), erase) == 0);
      // Keeps up to 40 characters from before the record and 80 in all, so that a failure shows
      // what it was glued to.
      if (!clean) glued.push_back(shown.substr(start >= 40 ? start - 40 : 0, 80));
    }
  }
  return glued;
}

// A terminal run mixes the redrawn progress line with log records in one stream. The encoder fault
// is there to produce records while the line is showing; without them the check for glued records
// would pass with nothing to look at.
TEST(EndToEnd, ProgressLineStepsAsideForLogRecordsAndIsErasedAtTheEnd) {
  TempDir dir;
  const RunResult run = RunBenchOnTerminal(
      {"", dir.path(), SmallRun(), {"RKBENCH_EMU_FAULTS=mpp.enc.cfg=always"}, ""});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const std::string& shown = run.out;
  ASSERT_NE(shown.find("[ERROR]"), std::string::npos)
      << "the fault makes the encoders log errors: " << shown;
  // The total of 5 is three encodes, one decode and one inference. The erase sequence in front
  // shows that each draw clears the line before writing on it.
  EXPECT_NE(shown.find("\r\033[K[1/5] encode 720p mjpg: 0/4 frames"), std::string::npos) << shown;
  // Comparing with an empty vector, rather than testing for emptiness, makes a failure print the
  // offending pieces.
  EXPECT_EQ(RecordsNotStartingALine(shown), std::vector<std::string>{});
  // A skipped measurement keeps its place in the count and says so. The check after this one makes
  // sure it does not appear as a progress of zero out of zero frames.
  EXPECT_NE(shown.find("[4/5] decode 720p mjpg: skipped"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("0/0 frames"), std::string::npos) << shown;

  // An erase followed directly by "[" is a draw of the progress line. A record that follows an
  // erase begins with its time stamp instead, so the last such match is the last draw.
  const size_t last_draw = shown.rfind("\r\033[K[");
  const size_t completed = shown.find("Benchmark completed.");
  ASSERT_NE(completed, std::string::npos) << shown;
  // The search starts one past the draw because the draw itself opens with the same erase
  // sequence. If no later erase exists the result is npos, the largest size_t, and the comparison
  // below fails as it should.
  const size_t erased = shown.find("\r\033[K", last_draw + 1);
  EXPECT_LT(erased, completed) << "the last progress line is still standing: " << shown;
}

// The model is looked for in the --model-dir folder, then in "model" under the working folder,
// then in two places beside the program's parent folder. The test begins with no model anywhere
// and adds candidates step by step, so each step relies on the folders the earlier ones left.
TEST(EndToEnd, ModelSearchOrder) {
  TempDir dir;
  // A copy of the program with no model folder beside its parent.
  ASSERT_EQ(mkdir((dir / "app").c_str(), 0755), 0);
  // The extra "bin" level matters: the program searches relative to the parent of its own folder,
  // which is then "app" and lies inside the temporary folder.
  ASSERT_EQ(mkdir((dir / "app/bin").c_str(), 0755), 0);
  const std::string copy = dir / "app/bin/rk3576-bench";
  // The copy is run in place of the built program, whose own surroundings may hold a model. The
  // quotes keep a path with spaces in one piece for the shell.
  ASSERT_EQ(std::system(("cp '" + std::string(RKBENCH_BINARY) + "' '" + copy + "'").c_str()), 0);
  const std::string model_file = "yolov8n_rk3576.rknn";
  const std::string built_model = std::string(RKBENCH_MODEL_DIR) + "/" + model_file;

  RunResult run;
  // Runs the copy and returns its inference table. The outcome is also stored in the outer
  // variable, so later checks can read what that run printed. EXPECT is used because a fatal
  // assertion cannot return from a lambda that yields a value. Each call replaces the previous
  // run's CSV in the same folder.
  auto model_row = [&](std::vector<std::string> extra) {
    run = RunBench({copy, dir.path(), SmallRun(extra), {}, ""});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return CsvTable(ReadFile(dir / "benchmark_results/yolov8_inference_benchmark.csv"));
  };

  // Said before the first measurement, with the file and every folder
  // searched; the row keeps its text.
  CsvTable table = model_row({"--resolutions", "nothing,720p", "--model-dir", dir / "nowhere"});
  EXPECT_EQ(table.Cell(0, "model_path"), "");
  EXPECT_EQ(table.Cell(0, "error"), "Model file not found");
  // Gives the position of the text only if its own line carries the warning tag before it, and
  // npos otherwise. That lets one value answer both whether the warning was given and where.
  auto warning_at = [&](const std::string& text) {
    const size_t at = run.out.find(text);
    const size_t line = run.out.rfind('\n', at) + 1;  // npos + 1 == 0: the first line
    const bool is_warning = at != std::string::npos &&
                            run.out.substr(line, at - line).find("[WARN]") != std::string::npos;
    return is_warning ? at : std::string::npos;
  };
  const size_t folder_warning = warning_at("Model folder does not exist: " + (dir / "nowhere"));
  // The folders are listed in search order, and the closing newline makes sure that no further
  // folder follows the fourth.
  const size_t file_warning =
      warning_at("Model file not found: " + model_file + "; searched: " + (dir / "nowhere") + ", " +
                 (dir / "model") + ", " + (dir / "app/model") + ", " +
                 (dir / "app/share/rk3576-bench/model") + "\n");
  EXPECT_NE(folder_warning, std::string::npos) << run.out;
  EXPECT_NE(file_warning, std::string::npos) << run.out;
  EXPECT_LT(file_warning, run.out.find("[encode] start")) << "after a measurement: " << run.out;

  ASSERT_EQ(mkdir((dir / "model").c_str(), 0755), 0);
  // A name that exists but is a folder must not count as a found model, so the search has to check
  // for a file and not just for existence.
  ASSERT_EQ(mkdir((dir / ("model/" + model_file)).c_str(), 0755), 0)
      << "a folder named like the model";
  EXPECT_EQ(model_row({}).Cell(0, "error"), "Model file not found");
  // The folder has to go first, since symlink fails when the name is already taken.
  ASSERT_EQ(rmdir((dir / ("model/" + model_file)).c_str()), 0);

  ASSERT_EQ(symlink(built_model.c_str(), (dir / ("model/" + model_file)).c_str()), 0);
  table = model_row({});
  // A model found under the working folder is reported with a relative path, unlike the one found
  // through --model-dir at the end, which keeps the path it was given.
  EXPECT_EQ(table.Cell(0, "model_path"), "model/" + model_file);
  EXPECT_EQ(table.Cell(0, "success"), "true");

  ASSERT_EQ(mkdir((dir / "chosen").c_str(), 0755), 0);
  ASSERT_EQ(symlink(built_model.c_str(), (dir / ("chosen/" + model_file)).c_str()), 0);
  // The link in "model" is still in place, so this run has two candidates and shows that the
  // folder given on the command line wins.
  EXPECT_EQ(model_row({"--model-dir", dir / "chosen"}).Cell(0, "model_path"),
            dir / ("chosen/" + model_file));
}

// Covers errors that stop the program before it measures: no usable resolution, no usable model,
// and an output folder that cannot be made. One folder serves all the cases, which works because
// none of them may leave a report behind.
TEST(EndToEnd, RunsThatCannotStartWriteNothing) {
  TempDir dir;
  // A plain file stands where the output path needs a folder, so creating "plain-file/out" fails
  // for any user, whatever the permissions.
  ASSERT_TRUE(std::system(("touch '" + (dir / "plain-file") + "'").c_str()) == 0);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--resolutions", "9k,foo"}, "No valid resolutions selected"},
      {{"--models", "yolov9"}, "No valid models selected"},
      {{"--output-dir", "plain-file/out"},
       "Failed to create output directory: " + dir.path() + "/plain-file/out"},
  };
  for (const auto& c : cases) {
    // Valid settings come first and the case's own are added behind them. A repeated option takes
    // its last value, so "--resolutions 9k,foo" replaces 720p and leaves nothing valid.
    std::vector<std::string> args = {"--resolutions", "720p", "--models", "yolov8n"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunBench({"", dir.path(), args, {}, ""});
    EXPECT_EQ(run.exit_code, 1);
    // Compared whole, so the error stream must hold this one line and nothing else.
    EXPECT_EQ(run.err, "Benchmark failed: " + c.error + "\n");
    EXPECT_EQ(run.out.find("[encode]"), std::string::npos);
    EXPECT_FALSE(FileExists(dir / "benchmark_results/benchmark_summary.md"));
    EXPECT_FALSE(FileExists(dir / "benchmark_results/video_codec_benchmark.csv"));
  }
}

TEST(EndToEnd, CommandLine) {
  TempDir dir;
  // The options are taken in order: help is acted on before the unknown option behind it is
  // reached, which gives exit code 0 and an empty error stream.
  RunResult help = RunBench({"", dir.path(), {"--help", "--bogus"}, {}, ""});
  EXPECT_EQ(help.exit_code, 0);
  // With a start position of 0, rfind can match only at the beginning, so this is a test for a
  // prefix.
  EXPECT_EQ(help.out.rfind("Usage: " + std::string(RKBENCH_BINARY) + " [options]\n", 0), 0u)
      << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_FALSE(FileExists(dir / "benchmark_results"));

  // The diagnostics come from the option parser. Matching only part of each one leaves its exact
  // wording and quoting open. "--codec" is ambiguous because it shortens both --codec-warmup and
  // --codec-frames.
  const struct {
    std::vector<std::string> args;
    const char* diagnostic;
  } rejected[] = {
      {{"--bogus"}, "unrecognized option"},
      {{"--fps"}, "requires an argument"},
      {{"--codec", "3"}, "is ambiguous"},
  };
  for (const auto& c : rejected) {
    const RunResult run = RunBench({"", dir.path(), c.args, {}, ""});
    EXPECT_EQ(run.exit_code, 1) << c.diagnostic;
    EXPECT_NE(run.err.find(c.diagnostic), std::string::npos) << run.err;
    // After a rejected option the usage text goes to standard output, identical to that of --help,
    // while the diagnostic goes to the error stream.
    EXPECT_EQ(run.out, help.out);
  }

  // Values out of range are raised to the smallest allowed one instead of being refused: 0 fps
  // becomes 1, a warmup of -3 becomes 0, and 0 measured frames become 1. Text that is not a
  // number, such as "abc", ends at the same minimum of 1.
  const RunResult clamped =
      RunBench({"",
                dir.path(),
                {"--resolutions", "720p", "--models", "yolov8n", "--fps", "0", "--codec-warmup",
                 "-3", "--codec-frames", "0", "--infer-warmup", "0", "--infer-frames", "abc"},
                {},
                ""});
  ASSERT_EQ(clamped.exit_code, 0) << clamped.err;
  const std::string summary = ReadFile(dir / "benchmark_results/benchmark_summary.md");
  EXPECT_NE(summary.find("- target_fps: 1\n- codec_frames: warmup 0 + measured 1\n- infer_frames: "
                         "warmup 0 + measured 1\n"),
            std::string::npos)
      << summary;
}

// ---- the board's state and the result file ----

const char kUnpinnedFixtureWarning[] =
    "Clocks not pinned at their maximum, figures may be low and vary: cpufreq policy0 (governor "
    "schedutil, 1416000 of 2208000 kHz), devfreq 27700000.npu (governor rknpu_ondemand, 300000000 "
    "of 950000000 Hz), devfreq 27800000.gpu (governor simple_ondemand, 300000000 of 950000000 Hz), "
    "devfreq dmc (governor dmc_ondemand)";

// Builds the environment entry that makes the program read the board's state from a folder tree
// instead of the real system.
std::string SystemRootSetting(const std::string& root) { return "RKBENCH_SYSTEM_ROOT=" + root; }

// Parsing throws on malformed text, and the test framework reports that as a failure of the
// calling test.
nlohmann::json ReadResultFile(const std::string& out_dir) {
  return nlohmann::json::parse(ReadFile(out_dir + "/benchmark_results.json"));
}

// Keeps the lines in printed order, which callers depend on when they pick a warning by its index.
std::vector<std::string> WarnLines(const std::string& log) {
  std::vector<std::string> warnings;
  for (const std::string& line : Lines(log)) {
    if (line.find(" [WARN]") != std::string::npos) warnings.push_back(line);
  }
  return warnings;
}

// The fixture tree supplies a known board state, and the inference fault gives one failed row
// among good ones. The result file can then be checked for its context, its successes and an error
// in one run.
TEST(EndToEnd, ResultFileHoldsTheBoardsStateAndEveryRow) {
  TempDir dir;
  const RunResult run =
      RunBench({"",
                dir.path(),
                SmallRun(),
                {SystemRootSetting(RKBENCH_SYSTEM_FIXTURE), "RKBENCH_EMU_FAULTS=rknn.run=always"},
                ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> warnings = WarnLines(run.out);
  ASSERT_EQ(warnings.size(), 2u) << run.out;  // the emulation, then the clocks
  // Only the end is compared, since the line starts with a time stamp that differs on each run.
  EXPECT_TRUE(EndsWith(warnings[1], std::string("[BENCH] ") + kUnpinnedFixtureWarning))
      << warnings[1];
  EXPECT_EQ(LastLines(run.out, 4).size(), 4u);
  EXPECT_EQ(LastLines(run.out, 4)[0], "Benchmark completed.")
      << "the result file adds no printed line";

  const std::string out_dir = dir / "benchmark_results";
  const nlohmann::json result = ReadResultFile(out_dir);
  const nlohmann::json& own = result["context"]["rk3576_bench"];
  EXPECT_EQ(own["schema_version"], 1);
  EXPECT_EQ(own["platform"], "emulated");
  // Two warnings are printed but only one is recorded: the notice about the emulation is not part
  // of this list, so positions here are one lower than in the printed lines.
  EXPECT_EQ(own["warnings"], nlohmann::json({kUnpinnedFixtureWarning}));
  EXPECT_EQ(own["settings"]["codec_frames"], 3);
  const nlohmann::json& system = own["system"];
  EXPECT_EQ(system["board_model"], "Rockchip RK3576 EVB1 V10 Board");
  // The second CPU policy already runs under the "performance" governor, which is why the warning
  // above names only policy0.
  EXPECT_EQ(system["cpufreq"][1]["governor"], "performance");
  EXPECT_EQ(system["devfreq"][0]["name"], "27700000.npu");
  EXPECT_FALSE(system["libraries"].empty());
  EXPECT_EQ(system["libraries"][0]["emulation"], true);

  // One entry per CSV row, in the rows' order; the failing model carries its error.
  const size_t csv_rows = Lines(ReadFile(out_dir + "/video_codec_benchmark.csv")).size() - 1 +
                          Lines(ReadFile(out_dir + "/yolov8_inference_benchmark.csv")).size() - 1;
  const nlohmann::json& benchmarks = result["benchmarks"];
  ASSERT_EQ(benchmarks.size(), csv_rows);
  EXPECT_EQ(benchmarks[0]["name"], "encode/720p/mjpg");
  EXPECT_EQ(benchmarks[3]["name"], "decode/720p/mjpg");
  EXPECT_EQ(benchmarks[0]["iterations"], 3);
  EXPECT_GT(benchmarks[0]["cpu_time"].get<double>(), 0.0);
  // The clock readings taken after a measurement are stored with its entry, keyed by the policy's
  // name.
  EXPECT_EQ(benchmarks[0]["samples_after"]["cpufreq_khz"]["policy4"], 2304000);
  const nlohmann::json& infer = benchmarks[4];
  EXPECT_EQ(infer["name"], "infer/yolov8n");
  EXPECT_EQ(infer["error_occurred"], true);
  EXPECT_NE(infer["error_message"].get<std::string>().find("rknn_run"), std::string::npos) << infer;
}

// A failed row keeps its short text; the result file and one ERROR line say
// which platform call failed with which code.
TEST(EndToEnd, FailedRowsCarryThePlatformsCause) {
  struct Case {
    const char* faults;
    const char* entry;
    const char* message;
    const char* detail;
  };
  // The first two cases show one fault surfacing in two measurements with different short messages
  // but the same platform cause. The last two run with two faults at once, so each entry has to
  // keep the cause of its own failure and not the most recent one.
  const Case cases[] = {
      {"mpp.enc.cfg=always", "encode/720p/h265", "MppEncoder::Open failed",
       "mpi->control(MPP_ENC_SET_CFG) returned -1 (MPP_NOK)"},
      {"mpp.enc.cfg=always", "infer/yolov8n", "Failed to allocate benchmark frame buffer",
       "mpi->control(MPP_ENC_SET_CFG) returned -1 (MPP_NOK)"},
      {"mpp.dec.put_packet=always,rknn.run=always", "decode/720p/mjpg", "Decode failed at packet 0",
       "mpi->decode_put_packet returned -1 (MPP_NOK)"},
      {"mpp.dec.put_packet=always,rknn.run=always", "infer/yolov8n", "rknn_run failed, ret=-1",
       "rknn_run returned -1 (RKNN_ERR_FAIL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.faults) + " " + c.entry);
    // A folder for each case, so that no result file of an earlier case can be read by mistake.
    TempDir dir;
    const RunResult run =
        RunBench({"", dir.path(), SmallRun(), {std::string("RKBENCH_EMU_FAULTS=") + c.faults}, ""});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const nlohmann::json result = ReadResultFile(dir / "benchmark_results");
    // Stays null when no entry has the wanted name, so a missing entry stops the test below with
    // the whole list printed.
    nlohmann::json entry;
    for (const nlohmann::json& e : result["benchmarks"]) {
      if (e["name"] == c.entry) entry = e;
    }
    ASSERT_FALSE(entry.is_null()) << result["benchmarks"];
    EXPECT_EQ(entry["error_message"], c.message);
    EXPECT_EQ(entry["error_detail"], c.detail);
    // The line joins name, message and detail with colons, as in "infer/yolov8n: rknn_run failed,
    // ret=-1: rknn_run returned -1 (RKNN_ERR_FAIL)".
    EXPECT_NE(
        run.err.find(std::string("[BENCH] ") + c.entry + ": " + c.message + ": " + c.detail + "\n"),
        std::string::npos)
        << run.err;
  }
}

// A zone at its passive trip point after every measurement: each one is named.
TEST(EndToEnd, HotZoneNamesEveryMeasurementAsThrottled) {
  TempDir dir;
  const std::string root = dir / "root";
  // The tree is copied because the test changes a file in it, and the other tests read the same
  // fixture.
  ASSERT_EQ(
      std::system(("cp -R '" + std::string(RKBENCH_SYSTEM_FIXTURE) + "' '" + root + "'").c_str()),
      0);
  {
    // The stream lives in a block of its own so that it is closed, and its text written out,
    // before the program starts. The value is in thousandths of a degree: 75000 is 75.0 C, exactly
    // the trip point, so reaching the limit already counts.
    std::ofstream temp(root + "/sys/class/thermal/thermal_zone0/temp", std::ios::trunc);
    temp << "75000\n";
  }
  const RunResult run = RunBench({"", dir.path(), SmallRun(), {SystemRootSetting(root)}, ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> warnings = WarnLines(run.out);
  // The emulation notice, the clocks and then the throttling. All five measurements share the last
  // line instead of getting one each.
  ASSERT_EQ(warnings.size(), 3u) << run.out;
  const std::string expected =
      "Figures may be throttled: encode/720p/mjpg (soc-thermal at 75.0 C, passive trip 75.0 C), "
      "encode/720p/h264 (soc-thermal at 75.0 C, passive trip 75.0 C), encode/720p/h265 "
      "(soc-thermal at "
      "75.0 C, passive trip 75.0 C), decode/720p/mjpg (soc-thermal at 75.0 C, passive trip 75.0 "
      "C), "
      "infer/yolov8n (soc-thermal at 75.0 C, passive trip 75.0 C)";
  EXPECT_TRUE(EndsWith(warnings[2], expected)) << warnings[2];
  const nlohmann::json result = ReadResultFile(dir / "benchmark_results");
  // Index 1 here against 2 in the printed lines, because the emulation notice is not recorded.
  EXPECT_EQ(result["context"]["rk3576_bench"]["warnings"][1], expected);
}

// Each entry carries the mean of every power sensor read during its
// measurement; a board without sensors gets no key rather than zeros.
TEST(EndToEnd, EntriesCarryTheMeanPowerOfTheBoardsSensors) {
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_EQ(
      std::system(("cp -R '" + std::string(RKBENCH_SYSTEM_FIXTURE) + "' '" + root + "'").c_str()),
      0);
  const std::string hwmon = root + "/sys/class/hwmon/";
  ASSERT_EQ(std::system(("mkdir -p '" + hwmon + "hwmon0' '" + hwmon + "hwmon1'").c_str()), 0);
  // Each of these streams is a temporary that closes at the end of its statement, so the files are
  // complete before the run.
  std::ofstream(hwmon + "hwmon0/name") << "ina226\n";
  // Power inputs are given in microwatts, so 3210000 is 3.21 W. The reading never changes, which
  // makes the mean equal to it.
  std::ofstream(hwmon + "hwmon0/power1_input") << "3210000\n";
  // This chip has a temperature but no power input, so it must not show up among the power
  // figures.
  std::ofstream(hwmon + "hwmon1/name") << "cpu_thermal\n";
  std::ofstream(hwmon + "hwmon1/temp1_input") << "45000\n";

  // The copied tree with a power sensor is run against the plain fixture without one. A null value
  // stands for the expectation that the key is absent.
  const struct {
    std::string root;
    nlohmann::json power;  // null: no key
  } cases[] = {{root, {{"ina226", 3.21}}}, {RKBENCH_SYSTEM_FIXTURE, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    TempDir out;
    const RunResult run = RunBench({"", out.path(), SmallRun(), {SystemRootSetting(c.root)}, ""});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const nlohmann::json benchmarks = ReadResultFile(out / "benchmark_results")["benchmarks"];
    ASSERT_EQ(benchmarks.size(), 5u);
    for (const nlohmann::json& entry : benchmarks) {
      SCOPED_TRACE(entry["name"].get<std::string>());
      if (c.power.is_null()) {
        EXPECT_FALSE(entry.contains("power_w")) << entry["power_w"];
      } else {
        EXPECT_EQ(entry["power_w"], c.power);
      }
    }
  }
}

// The result file is written last and fails the run like the other reports.
TEST(EndToEnd, UnwritableResultFileFailsTheRunAndWritesNoReport) {
  TempDir dir;
  const std::string out_dir = dir / "benchmark_results";
  ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
  // A folder already holding the file's name makes the write fail even for a user whom permission
  // bits would not stop.
  ASSERT_EQ(mkdir((out_dir + "/benchmark_results.json").c_str(), 0755), 0);
  const RunResult run = RunBench({"", dir.path(), SmallRun(), {}, ""});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(EndsWith(run.err, "Benchmark failed: Failed to write json report\n")) << run.err;
  // The reports are written as one set: none of the others is there either,
  // nor any temporary file.
  EXPECT_EQ(FolderEntries(out_dir), std::set<std::string>{"benchmark_results.json"});
}

// Debian's copy of Google Benchmark's compare.py reads two result files.
TEST(EndToEnd, CompareToolReadsTwoResultFiles) {
  const char kCompare[] = "/usr/share/benchmark/compare.py";
  if (!FileExists(kCompare)) GTEST_SKIP() << kCompare << " is not installed (libbenchmark-tools)";
  TempDir dir;
  for (const char* name : {"a", "b"}) {
    // Both runs share the working folder but write to output folders of their own, so the second
    // leaves the first one's results alone.
    ASSERT_EQ(RunBench({"", dir.path(), SmallRun({"--output-dir", name}), {}, ""}).exit_code, 0);
  }
  // The tool's output and errors both go to one file, which serves as the failure message and as
  // the text searched below.
  const std::string command = std::string("/usr/bin/python3 ") + kCompare + " benchmarks '" +
                              (dir / "a/benchmark_results.json") + "' '" +
                              (dir / "b/benchmark_results.json") + "' > '" + (dir / "compare.txt") +
                              "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(dir / "compare.txt");
  const std::string output = ReadFile(dir / "compare.txt");
  for (const char* name : {"encode/720p/h265", "decode/720p/mjpg", "infer/yolov8n"}) {
    EXPECT_NE(output.find(name), std::string::npos) << output;
  }
}

// ---- the idle check ----

// Other processes at 80% of the CPUs between the board and the same board a
// second later: one WARN line before the first measurement, and the figures
// in the result file.
TEST(EndToEnd, BusyBoardIsSaidBeforeMeasuring) {
  TempDir dir;
  const std::string root = dir / "root";
  const std::string later = dir / "later";
  ASSERT_EQ(
      std::system(("cp -R '" + std::string(RKBENCH_SYSTEM_FIXTURE) + "' '" + root + "'").c_str()),
      0);
  // Between the trees the CPU counters grow from 10000 to 11000 ticks, of which idle takes 200, so
  // 800 of 1000 are busy: 80%. The process goes from 100 to 600 user ticks and from 0 to 100
  // system ticks, 600 in all: 60%.
  for (const auto& [tree, stat, process] :
       {std::tuple{root, "cpu  1000 0 1000 8000 0 0 0 0 0 0\n",
                   "4242 (stress-ng) R 1 1 1 0 -1 0 0 0 0 0 100 0 0 0 20 0 1 0\n"},
        std::tuple{later, "cpu  1700 0 1100 8200 0 0 0 0 0 0\n",
                   "4242 (stress-ng) R 1 1 1 0 -1 0 0 0 0 0 600 100 0 0 20 0 1 0\n"}}) {
    // Creates the second tree as well, which holds nothing but these process files.
    ASSERT_EQ(std::system(("mkdir -p '" + tree + "/proc/4242'").c_str()), 0);
    std::ofstream(tree + "/proc/stat") << stat;
    std::ofstream(tree + "/proc/4242/stat") << process;
  }
  const RunResult run = RunBench({"",
                                  dir.path(),
                                  SmallRun(),
                                  {SystemRootSetting(root), "RKBENCH_SYSTEM_ROOT_LATER=" + later},
                                  ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const char kBusy[] =
      "Board busy before the run: 80% of the CPUs used by other processes, busiest stress-ng "
      "(pid 4242, 60%)";
  const std::vector<std::string> warnings = WarnLines(run.out);
  ASSERT_EQ(warnings.size(), 3u) << run.out;  // the emulation, the clocks, then this
  EXPECT_TRUE(EndsWith(warnings[2], std::string("[BENCH] ") + kBusy)) << warnings[2];
  EXPECT_LT(run.out.find(kBusy), run.out.find("[encode] start")) << run.out;

  const nlohmann::json own = ReadResultFile(dir / "benchmark_results")["context"]["rk3576_bench"];
  // Both sides are parsed values, so the order of keys and the spacing do not matter.
  EXPECT_EQ(own["idle_check"], nlohmann::json::parse(R"({"seconds": 1.0,
      "other_cpu_percent": 80.0, "busiest": {"pid": 4242, "name": "stress-ng",
      "cpu_percent": 60.0}})"));
  // The idle check's text is the newest one in the recorded list, as it is in the printed lines.
  EXPECT_EQ(own["warnings"].back(), kBusy);
}

// A process spinning on every CPU during the run's real one-second sample.
TEST(EndToEnd, BusyBoardIsSaidUnderRealLoad) {
  if (!FileExists("/proc/stat")) GTEST_SKIP() << "no /proc/stat here";
  // Held between 1 and 64: a failed query returns -1 and still gives one process, and a very large
  // machine does not get hundreds.
  const long cpus = std::min(64L, std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  std::vector<pid_t> spinners;
  for (long i = 0; i < cpus; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The default action of the alarm signal ends the process, so the child needs no handler.
      alarm(60);  // never outlives a test that crashed
      // The volatile counter keeps the compiler from removing a loop that has no other effect. The
      // child never leaves it, so it cannot go on to run the rest of the test.
      for (volatile unsigned long spin = 0;; spin = spin + 1) {
      }
    }
    spinners.push_back(pid);
  }
  TempDir dir;
  const RunResult run = RunBench({"", dir.path(), SmallRun(), {"RKBENCH_SYSTEM_ROOT_LATER="}, ""});
  // This comes before the checks on the run, because a failed ASSERT returns at once and would
  // leave the processes spinning. Waiting for each one also clears its entry from the process
  // table.
  for (const pid_t pid : spinners) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string busy = "[BENCH] Board busy before the run: ";
  EXPECT_NE(run.out.find(busy), std::string::npos) << run.out;
  const nlohmann::json idle =
      ReadResultFile(dir / "benchmark_results")["context"]["rk3576_bench"]["idle_check"];
  // A loose limit, since the real share depends on the scheduler and on whatever else the machine
  // is doing.
  EXPECT_GT(idle["other_cpu_percent"].get<double>(), 50.0) << idle;
  EXPECT_FALSE(idle["busiest"].is_null()) << idle;
}

// ---- repetitions ----

std::string CompareCommand(const std::string& a, const std::string& b, const std::string& out) {
  // The output is redirected before the errors are joined to it, so both land in the file. In the
  // other order the errors would still go to the terminal.
  return std::string("/usr/bin/python3 /usr/share/benchmark/compare.py benchmarks '") + a + "' '" +
         b + "' > '" + out + "' 2>&1";
}

// Three passes: rows pooled over every pass, the notice saying so, and each
// measurement's passes and spread in the result file. The second pass of the
// model stalls its NPU once, so that its spread is plain to see.
TEST(EndToEnd, RepetitionsPoolTheRowsAndKeepEveryPass) {
  TempDir dir;
  // With no warmup and two inferences per pass, the calls are numbered 1 and 2, then 3 and 4, then
  // 5 and 6. A stall at the third call therefore falls in the second pass; any change to these
  // counts moves it.
  const RunResult run =
      RunBench({"",
                dir.path(),
                SmallRun({"--infer-warmup", "0", "--infer-frames", "2", "-n", "3"}),
                {"RKBENCH_EMU_FAULTS=rknn.run.stall=3"},
                ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string out_dir = dir / "benchmark_results";

  const CsvTable video(ReadFile(out_dir + "/video_codec_benchmark.csv"));
  ASSERT_EQ(video.rows(), 4u);
  // Three frames in each of three passes. The expected count is pooled too, so a complete decode
  // is not taken for a partial one.
  EXPECT_EQ(video.Cell(3, "decoded_frames"), "9") << video.Line(3);
  EXPECT_EQ(video.Cell(3, "expected_decoded_frames"), "9");
  EXPECT_EQ(video.Cell(3, "decode_partial"), "false");
  const CsvTable inference(ReadFile(out_dir + "/yolov8_inference_benchmark.csv"));
  ASSERT_EQ(inference.rows(), 1u);
  // Six inferences, one of them 100 ms late: p95 is that one.
  EXPECT_GE(std::stod(inference.Cell(0, "infer_p95_ms")), 100.0) << inference.Line(0);

  const std::string summary = ReadFile(out_dir + "/benchmark_summary.md");
  EXPECT_TRUE(EndsWith(summary,
                       "hardware.\n- Figures pool 3 repetitions of every measurement, run pass "
                       "after pass; benchmark_results.json holds each pass and its spread.\n"))
      << summary;

  const nlohmann::json result = ReadResultFile(out_dir);
  const nlohmann::json& benchmarks = result["benchmarks"];
  // Per measurement: three passes, four aggregates of their spread, the pooled row.
  ASSERT_EQ(benchmarks.size(), 5u * 8u);
  // i / 8 is the measurement and i % 8 the place within it: 0 to 2 are passes, 3 to 6 aggregates
  // and 7 the pooled row. Index 38, for example, is measurement 4, place 6.
  for (size_t i = 0; i < benchmarks.size(); ++i) {
    const nlohmann::json& entry = benchmarks[i];
    EXPECT_EQ(entry["repetitions"], 3);
    EXPECT_EQ(entry["family_index"], i / 8);
    if (i % 8 < 3) {
      EXPECT_EQ(entry["run_type"], "iteration");
      EXPECT_EQ(entry["repetition_index"], i % 8);
      EXPECT_FALSE(entry["samples_after"].is_null());
    } else if (i % 8 < 7) {
      EXPECT_EQ(entry["run_type"], "aggregate");
      EXPECT_EQ(entry["iterations"], 3);
    } else {
      EXPECT_EQ(entry["aggregate_name"], "pooled");
      EXPECT_EQ(entry["name"], entry["run_name"].get<std::string>() + "_pooled");
    }
  }
  for (size_t pass = 0; pass < 3; ++pass) {
    const nlohmann::json& infer = benchmarks[32 + pass];
    EXPECT_EQ(infer["name"], "infer/yolov8n");
    EXPECT_EQ(infer["iterations"], 2);
    // The time spent in the NPU call is part of the whole inference, so its mean cannot exceed the
    // mean of the full call.
    EXPECT_LE(infer["npu_run_avg_ms"].get<double>(), infer["real_time"].get<double>());
    // One stall of 100 ms spread over the pass's two inferences adds at least 50 ms to the mean,
    // and only in the second pass.
    EXPECT_GE(infer["npu_run_avg_ms"].get<double>(), pass == 1 ? 50.0 : 0.0) << infer;
  }
  const nlohmann::json& cv = benchmarks[38];
  EXPECT_EQ(cv["name"], "infer/yolov8n_cv");
  EXPECT_EQ(cv["aggregate_unit"], "percentage");

  // The pooled entry is the CSV row, figure for figure.
  const nlohmann::json& pooled = benchmarks[39];
  // Three passes of two inferences each.
  EXPECT_EQ(pooled["iterations"], 6);
  const struct {
    const char* column;
    const char* key;
  } figures[] = {{"infer_fps", "items_per_second"},
                 {"infer_avg_ms", "real_time"},
                 {"infer_p95_ms", "p95_ms"},
                 {"preprocess_avg_ms", "preprocess_avg_ms"},
                 {"npu_avg_ms", "npu_avg_ms"}};
  for (const auto& figure : figures) {
    const double written = std::stod(inference.Cell(0, figure.column));
    // The tolerance is relative to the figure, one part in 100000, because the CSV holds it as
    // printed text and the columns differ widely in size.
    EXPECT_NEAR(pooled[figure.key].get<double>(), written, std::abs(written) * 1e-5)
        << figure.column;
  }
  const nlohmann::json& decode = benchmarks[31];
  EXPECT_EQ(decode["decoded_frames"], 9);
  EXPECT_EQ(decode["p95_ms"].get<double>() >= decode["real_time"].get<double>(), true) << decode;

  // Which measurements cross the noise line depends on the machine: where
  // frames are slow (another architecture under emulation, a loaded machine)
  // the stall may drown in them. The file's verdicts and the WARN line must
  // agree on whichever they are.
  std::vector<std::string> noisy_names;
  for (const nlohmann::json& entry : benchmarks) {
    // The default covers the entries of single passes, which have no aggregate name.
    if (entry.value("aggregate_name", "") != "cv") continue;
    // The cv is stored as a fraction, so 0.05 is the 5% named in the warning. Exactly 5% does not
    // count as noisy.
    EXPECT_EQ(entry["noisy"], entry["real_time"].get<double>() > 0.05) << entry;
    if (entry["noisy"] == true) noisy_names.push_back(entry["run_name"]);
  }
  const std::vector<std::string> warnings = WarnLines(run.out);
  const std::string noisy = warnings.empty() ? "" : warnings.back();
  if (noisy_names.empty()) {
    EXPECT_EQ(noisy.find("Noisy measurements"), std::string::npos) << noisy;
    return;
  }
  EXPECT_NE(noisy.find("[BENCH] Noisy measurements (cv above 5% across 3 passes): "),
            std::string::npos)
      << noisy;
  for (const std::string& name : noisy_names) {
    // The space after the name makes sure that the full name was matched and not the start of a
    // longer one.
    EXPECT_NE(noisy.find(name + " "), std::string::npos) << name << " in " << noisy;
  }
  const nlohmann::json& recorded = result["context"]["rk3576_bench"]["warnings"];
  // The printed line is the recorded text with a time stamp and tags in front, so the recorded one
  // must be its ending.
  EXPECT_TRUE(EndsWith(noisy, recorded.back().get<std::string>())) << recorded;
}

// A measurement failed in one pass is a failed row with that pass's error,
// and has its passes and that row but no aggregates.
TEST(EndToEnd, RepetitionsFailARowFailedInAnyPass) {
  TempDir dir;
  // The fault hits only the fifth inference call of the run, which falls in the second pass. The
  // first pass succeeds, so the test can tell a failure in one pass from one in all.
  const RunResult run =
      RunBench({"", dir.path(), SmallRun({"-n", "2"}), {"RKBENCH_EMU_FAULTS=rknn.run=5"}, ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const CsvTable inference(ReadFile(dir / "benchmark_results/yolov8_inference_benchmark.csv"));
  EXPECT_EQ(inference.Cell(0, "success"), "false");
  const std::string summary = ReadFile(dir / "benchmark_results/benchmark_summary.md");
  EXPECT_NE(summary.find("\n- infer/yolov8n: rknn_run failed, ret=-1\n"), std::string::npos)
      << summary;
  const nlohmann::json benchmarks = ReadResultFile(dir / "benchmark_results")["benchmarks"];
  // With two passes, a good measurement has two passes, four aggregates and the pooled row: seven
  // entries for each of the four. The failed one has no aggregates and takes three, at indexes 28
  // to 30.
  ASSERT_EQ(benchmarks.size(), 4u * 7u + 3u);
  EXPECT_FALSE(benchmarks[28].contains("error_occurred"));
  EXPECT_EQ(benchmarks[29]["error_message"], "rknn_run failed, ret=-1");
  EXPECT_EQ(benchmarks[29]["repetition_index"], 1);
  // The pooled entry repeats the failed pass's message although the other pass succeeded, which
  // matches the failed row in the CSV.
  EXPECT_EQ(benchmarks[30]["name"], "infer/yolov8n_pooled");
  EXPECT_EQ(benchmarks[30]["error_message"], "rknn_run failed, ret=-1");
}

// compare.py runs its Mann-Whitney U test on the passes of two runs.
TEST(EndToEnd, CompareToolTestsTheRepetitionsOfTwoRuns) {
  if (!FileExists("/usr/share/benchmark/compare.py")) {
    GTEST_SKIP() << "compare.py is not installed (libbenchmark-tools)";
  }
  TempDir dir;
  for (const char* name : {"a", "b"}) {
    // Three repetitions on each side give the test samples to compare, and the last check looks
    // for that count in the output.
    ASSERT_EQ(
        RunBench({"", dir.path(), SmallRun({"--output-dir", name, "--repetitions", "3"}), {}, ""})
            .exit_code,
        0);
  }
  const std::string command = CompareCommand(dir / "a/benchmark_results.json",
                                             dir / "b/benchmark_results.json", dir / "compare.txt");
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(dir / "compare.txt");
  const std::string output = ReadFile(dir / "compare.txt");
  for (const char* name : {"encode/720p/h265", "decode/720p/mjpg", "infer/yolov8n"}) {
    SCOPED_TRACE(name);
    // The tool adds these suffixes to the measurement's name. Finding both shows that it matched
    // the passes by name and read the aggregates too.
    EXPECT_NE(output.find(std::string(name) + "_pvalue"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string(name) + "_median"), std::string::npos) << output;
  }
  EXPECT_NE(output.find("U Test, Repetitions: 3 vs 3"), std::string::npos) << output;
}

// A misspelt fault point would never fire; the run must refuse it before it
// makes its output folder or measures anything.
TEST(EndToEnd, UnknownFaultPointStopsTheRun) {
  TempDir dir;
  const RunResult run = RunBench({"", dir.path(), SmallRun(), {"RKBENCH_EMU_FAULTS=rknn.rum"}, ""});
  EXPECT_EQ(run.exit_code, 1);
  // The whole error stream is compared, including the suggestion of the nearest known name, here
  // one letter away.
  EXPECT_EQ(run.err,
            "Benchmark failed: Unknown fault point 'rknn.rum' in RKBENCH_EMU_FAULTS; did you mean "
            "rknn.run?\n");
  EXPECT_FALSE(FileExists(dir / "benchmark_results"));
}

}  // namespace
}  // namespace e2e
