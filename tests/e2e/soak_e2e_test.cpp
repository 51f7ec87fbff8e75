// End-to-end soaks of rk3576-bench-capacity on the emulated platform: a few
// seconds each, in one-second intervals, on a copy of the fixture board that
// a test may heat, throttle or fit with power sensors while the soak runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/run_binary.h"
#include "tests/support/csv_table.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::CsvTable;

// A copy of the fixture board that the test may change.
class Board {
 public:
  Board() {
    fs::copy(RKBENCH_SYSTEM_FIXTURE, root(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  std::string root() const { return dir_ / "root"; }

  // Replaced whole, as the kernel's nodes change: a reader never sees half.
  void Write(const std::string& path, const std::string& text) const {
    const std::string target = root() + path;
    fs::create_directories(fs::path(target).parent_path());
    {
      std::ofstream out(target + ".new");
      out << text << "\n";
    }
    fs::rename(target + ".new", target);
  }

 private:
  TempDir dir_;
};

std::vector<std::string> SoakArgs(const std::string& seconds, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"soak",  "--workload",   "encode", "--codec",
                                   "mjpg",  "--resolution", "720p",   "--seconds",
                                   seconds, "--interval",   "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

struct Soak {
  std::string summary;
  CsvTable csv;
  nlohmann::json json;
  const nlohmann::json& entry() const { return json["benchmarks"].at(0); }
  const nlohmann::json& figures() const { return entry()["soak"]; }
};

Soak ReadSoak(const TempDir& dir) {
  const std::string folder = dir / "capacity_results";
  return {ReadFile(folder + "/capacity_soak_summary.md"),
          CsvTable(ReadFile(folder + "/capacity_soak.csv")),
          nlohmann::json::parse(ReadFile(folder + "/capacity_soak.json"))};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The board heats and its big cores' clock falls while the soak runs: the
// summary names that zone, that clock and the interval it fell in. The
// fixture has no power sensor and nothing leaks.
TEST(SoakEndToEnd, NamesTheZoneThatHeatedAndTheFirstClockDrop) {
  Board board;
  TempDir dir;
  RunningBench run(
      {"", dir.path(), SoakArgs("8"), {"RKBENCH_SYSTEM_ROOT=" + board.root()}, "", true});
  // The status line shows each interval as it closes: the first one has read
  // the board as it was.
  ASSERT_TRUE(run.WaitForErrorOutput(": 1.0 of 8.0 s, "));
  board.Write("/sys/class/thermal/thermal_zone2/temp", "88000");
  board.Write("/sys/devices/system/cpu/cpufreq/policy4/scaling_cur_freq", "1200000");
  const RunResult result = run.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const Soak soak = ReadSoak(dir);
  const nlohmann::json& intervals = soak.entry()["intervals"];
  ASSERT_GE(intervals.size(), 7u);
  int dropped_in = 0;
  for (const nlohmann::json& interval : intervals) {
    if (interval["cpufreq_khz"]["policy4"] == 1200000) {
      dropped_in = interval["index"];
      break;
    }
  }
  ASSERT_GT(dropped_in, 1) << "the clock fell during the soak, not before it";
  const nlohmann::json& drop = soak.figures()["first_clock_drop"];
  EXPECT_EQ(drop["clock"], "policy4");
  EXPECT_EQ(drop["interval"], dropped_in);
  EXPECT_EQ(drop["start"], 2304000);
  EXPECT_EQ(drop["value"], 1200000);
  EXPECT_EQ(soak.figures()["hottest"]["zone"], "thermal_zone2");
  EXPECT_EQ(soak.figures()["hottest"]["temp_mc"], 88000);
  EXPECT_TRUE(Contains(soak.summary, "**Hottest zone: thermal_zone2 (")) << soak.summary;
  EXPECT_TRUE(Contains(soak.summary,
                       "**First clock drop: policy4 (cpufreq) from 2304 to 1200 MHz "
                       "in interval " +
                           std::to_string(dropped_in) + ", "))
      << soak.summary;
  EXPECT_EQ(soak.csv.rows(), intervals.size());
  EXPECT_EQ(soak.csv.Cell(static_cast<size_t>(dropped_in) - 1, "thermal_thermal_zone2_mc"),
            "88000");

  EXPECT_TRUE(Contains(soak.summary, "**Energy: no power sensor on this board**"));
  EXPECT_TRUE(soak.figures()["power_sensors"].empty());
  EXPECT_FALSE(soak.figures().contains("energy_j"));
  EXPECT_FALSE(intervals[0].contains("power_w"));
  EXPECT_FALSE(Contains(soak.csv.Line(0), "power")) << "no power columns";
  EXPECT_FALSE(Contains(result.out + result.err, "memory grows")) << "a normal soak does not leak";
}

// One sensor gives its power, another its voltage and current: every
// interval carries each one's mean and peak, and the energy of the soak is
// their sum over its length.
TEST(SoakEndToEnd, PowerSensorsGiveTheEnergyPerFrame) {
  Board board;
  board.Write("/sys/class/hwmon/hwmon0/name", "ina226");
  board.Write("/sys/class/hwmon/hwmon0/power1_input", "2500000");  // 2.5 W
  board.Write("/sys/class/hwmon/hwmon1/name", "vdd_board");
  board.Write("/sys/class/hwmon/hwmon1/in1_input", "5000");   // 5 V
  board.Write("/sys/class/hwmon/hwmon1/curr1_input", "400");  // 0.4 A
  TempDir dir;
  const RunResult result =
      RunBench({"", dir.path(), SoakArgs("3"), {"RKBENCH_SYSTEM_ROOT=" + board.root()}, ""});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Soak soak = ReadSoak(dir);
  const nlohmann::json& figures = soak.figures();
  EXPECT_EQ(figures["power_sensors"], nlohmann::json::array({"ina226", "vdd_board"}));
  const double seconds = figures["measured_s"];
  const double frames = soak.entry()["iterations"];
  EXPECT_NEAR(figures["energy_j"].get<double>(), 4.5 * seconds, 1e-6);
  EXPECT_NEAR(figures["energy_by_sensor_j"]["vdd_board"].get<double>(), 2.0 * seconds, 1e-6);
  EXPECT_NEAR(figures["energy_per_item_mj"].get<double>(), 4500.0 * seconds / frames, 1e-6);
  for (const nlohmann::json& interval : soak.entry()["intervals"]) {
    EXPECT_DOUBLE_EQ(interval["power_w"]["ina226"]["mean"].get<double>(), 2.5);
    EXPECT_DOUBLE_EQ(interval["power_w"]["vdd_board"]["peak"].get<double>(), 2.0);
  }
  EXPECT_EQ(soak.csv.Cell(0, "power_ina226_mean_w"), "2.5");
  EXPECT_EQ(soak.csv.Cell(0, "power_vdd_board_peak_w"), "2");
  EXPECT_TRUE(Contains(soak.summary, " mJ per frame**")) << soak.summary;
  EXPECT_FALSE(Contains(soak.summary, "no power sensor"));
}

// Every frame keeps 2 MiB it wrote to, 40 MiB over the second half: the
// soak warns, once, in the log and the summary, whatever a sanitizer's own
// memory adds to the program's.
TEST(SoakEndToEnd, MemoryThatGrowsIsWarned) {
  Board board;
  TempDir dir;
  const RunResult result = RunBench(
      {"",
       dir.path(),
       SoakArgs("4", {"--fps", "10"}),
       {"RKBENCH_SYSTEM_ROOT=" + board.root(), "RKBENCH_EMU_FAULTS=mpp.enc.leak.2048=always"},
       ""});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "[WARN]")) << result.out;
  EXPECT_TRUE(Contains(result.out, "memory grows during the soak: resident ")) << result.out;
  const Soak soak = ReadSoak(dir);
  EXPECT_GT(soak.figures()["rss_growth_pct"].get<double>(), 5.0);
  EXPECT_TRUE(Contains(soak.summary, "\n- memory grows during the soak: ")) << soak.summary;
}

// Ctrl-C ends the soak at once; the intervals measured so far are in all
// three reports.
TEST(SoakEndToEnd, InterruptKeepsTheIntervalsSoFar) {
  Board board;
  TempDir dir;
  RunningBench run(
      {"", dir.path(), SoakArgs("120"), {"RKBENCH_SYSTEM_ROOT=" + board.root()}, "", true});
  ASSERT_TRUE(run.WaitForErrorOutput(": 2.0 of 120.0 s, "));
  const auto signalled = std::chrono::steady_clock::now();
  run.Signal(SIGINT);
  const RunResult result = run.Wait();
  // The instances stop within a frame and get 2 s of grace; the rest is room
  // for a starved machine, far below the 118 s the soak had left.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(20));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(EndsWith(result.err, "Capacity benchmark failed: Interrupted\n")) << result.err;
  const Soak soak = ReadSoak(dir);
  const nlohmann::json& intervals = soak.entry()["intervals"];
  ASSERT_GE(intervals.size(), 2u);
  EXPECT_LT(intervals.back()["end_s"].get<double>(), 60.0);
  EXPECT_EQ(soak.csv.rows(), intervals.size());
  EXPECT_EQ(soak.json["context"]["rk3576_bench"]["settings"]["interrupted"], true);
  EXPECT_TRUE(Contains(soak.summary, " (interrupted)**")) << soak.summary;
}

// A stream that fails mid-soak (its 60th frame, two seconds in) or never
// finishes a frame, or a soak that cannot start, ends with its error in the
// reports: the result file's one entry, failed.
TEST(SoakEndToEnd, AFailingOrHungStreamEndsTheSoak) {
  const struct {
    const char* environment;
    std::vector<std::string> extra;
    const char* error;
  } cases[] = {
      {"RKBENCH_EMU_FAULTS=mpp.enc.put_frame=60",
       {},
       "Instance 1: EncodeCurrentFrame failed at frame 59"},
      {"RKBENCH_EMU_FAULTS=mpp.enc.hang", {}, "Instance 1: no frame finished for 1"},
      // The stream to decode is encoded first, and that fails.
      {"RKBENCH_EMU_FAULTS=mpp.enc.put_frame=once",
       {"--workload", "decode"},
       "Encoding the stream to decode failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    Board board;
    TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    const RunResult result = RunBench({"",
                                       dir.path(),
                                       SoakArgs("120", c.extra),
                                       {"RKBENCH_SYSTEM_ROOT=" + board.root(), c.environment},
                                       ""});
    // Half the soak: the failure ended it, whatever the machine's load.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const Soak soak = ReadSoak(dir);
    ASSERT_EQ(soak.json["benchmarks"].size(), 1u);
    EXPECT_EQ(soak.entry()["error_occurred"], true);
    EXPECT_EQ(soak.entry()["error_message"].get<std::string>().rfind(c.error, 0), 0u)
        << soak.entry()["error_message"];
    EXPECT_TRUE(Contains(soak.summary, c.error)) << soak.summary;
  }
}

}  // namespace
}  // namespace e2e
