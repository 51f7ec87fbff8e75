#include "system/system_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "system/cpu_load.h"
#include "tests/support/temp_dir.h"

namespace boardstate {
namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;
using Lines = std::vector<std::string>;

constexpr const char* kPolicy0 = "sys/devices/system/cpu/cpufreq/policy0/";
constexpr const char* kZone0 = "sys/class/thermal/thermal_zone0/";

// A board's tree in a temporary folder, built node by node.
class TempTree {
 public:
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  void Write(const std::string& relative, const std::string& content) const {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    std::ofstream(Path(relative), std::ios::binary) << content;
  }
  void Folder(const std::string& relative) const { fs::create_directories(Path(relative)); }
  void Link(const std::string& relative, const std::string& target) const {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    fs::create_symlink(target, Path(relative));
  }

  SystemState Read() const { return SystemReader(root_).ReadState(); }

 private:
  testsupport::TempDir folder_;
  const std::string& root_ = folder_.path();
};

std::string Text(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "-";
}
std::string Text(const std::optional<std::string>& value) { return value.value_or("-"); }

Lines Describe(const std::vector<CpuFreqPolicy>& policies) {
  Lines lines;
  for (const CpuFreqPolicy& p : policies) {
    lines.push_back(p.name + " [" + p.cpus + "] " + Text(p.governor) + " " + Text(p.cur_khz) + " " +
                    Text(p.min_khz) + ".." + Text(p.max_khz) + " hw " + Text(p.hw_max_khz));
  }
  return lines;
}

Lines Describe(const std::vector<DevfreqDevice>& devices) {
  Lines lines;
  for (const DevfreqDevice& d : devices) {
    lines.push_back(d.name + " " + Text(d.governor) + " " + Text(d.cur_hz) + " " + Text(d.min_hz) +
                    ".." + Text(d.max_hz) + " hw " + Text(d.hw_max_hz));
  }
  return lines;
}

Lines Describe(const std::vector<ThermalZone>& zones) {
  Lines lines;
  for (const ThermalZone& z : zones) {
    lines.push_back(z.name + " " + Text(z.type) + " " + Text(z.temp_mc) + " passive " +
                    Text(z.passive_trip_mc));
  }
  return lines;
}

Lines Describe(const NamedValues& values) {
  Lines lines;
  for (const auto& [name, value] : values) lines.push_back(name + " " + Text(value));
  return lines;
}

TEST(SystemStateFixture, ReadsTheWholeBoard) {
  const SystemState state = SystemReader(RKBENCH_SYSTEM_FIXTURE).ReadState();
  EXPECT_EQ(state.board_model, "Rockchip RK3576 EVB1 V10 Board");
  EXPECT_EQ(state.compatible, (Lines{"rockchip,rk3576-evb1-v10", "rockchip,rk3576"}));
  EXPECT_EQ(state.kernel, "Linux 6.1.75 #1 SMP Mon Dec  9 10:12:31 CST 2024");
  EXPECT_EQ(state.os, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(state.memory.total_kb, 8025560);
  EXPECT_EQ(state.memory.available_kb, 7412348);
  EXPECT_EQ(Describe(state.cpufreq),
            (Lines{"policy0 [0 1 2 3] schedutil 1416000 408000..2208000 hw 2208000",
                   "policy4 [4 5 6 7] performance 2304000 408000..2304000 hw 2304000"}));
  // Reached through the class folder's links, as on a board.
  EXPECT_EQ(Describe(state.devfreq),
            (Lines{"27700000.npu rknpu_ondemand 300000000 300000000..950000000 hw 950000000",
                   "27800000.gpu simple_ondemand 300000000 300000000..950000000 hw 950000000",
                   "dmc dmc_ondemand 2112000000 528000000..2112000000 hw 2112000000"}));
  // The cooling devices beside the zones are no zones.
  EXPECT_EQ(Describe(state.thermal), (Lines{"thermal_zone0 soc-thermal 46250 passive 75000",
                                            "thermal_zone1 bigcore-thermal 47222 passive -",
                                            "thermal_zone2 littlecore-thermal 46296 passive -",
                                            "thermal_zone3 gpu-thermal 45370 passive -",
                                            "thermal_zone4 npu-thermal 45833 passive 85000",
                                            "thermal_zone5 ddr-thermal 44444 passive -"}));
}

TEST(SystemStateFixture, SampleHoldsTheCurrentValuesUnderTheSameNames) {
  // Trailing slashes on the root change nothing.
  const StateSample sample = SystemReader(RKBENCH_SYSTEM_FIXTURE "//").ReadSample();
  EXPECT_EQ(Describe(sample.cpufreq_khz), (Lines{"policy0 1416000", "policy4 2304000"}));
  EXPECT_EQ(Describe(sample.devfreq_hz),
            (Lines{"27700000.npu 300000000", "27800000.gpu 300000000", "dmc 2112000000"}));
  EXPECT_EQ(Describe(sample.thermal_mc),
            (Lines{"thermal_zone0 46250", "thermal_zone1 47222", "thermal_zone2 46296",
                   "thermal_zone3 45370", "thermal_zone4 45833", "thermal_zone5 44444"}));
}

TEST(SystemRoot, FromTheEnvironmentWhenSetAndNotEmpty) {
  const char* saved = std::getenv("RKBENCH_SYSTEM_ROOT");
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("RKBENCH_SYSTEM_ROOT");
  EXPECT_EQ(SystemRootFromEnvironment(), "/");
  ::setenv("RKBENCH_SYSTEM_ROOT", "", 1);
  EXPECT_EQ(SystemRootFromEnvironment(), "/");
  ::setenv("RKBENCH_SYSTEM_ROOT", "/tmp/board", 1);
  EXPECT_EQ(SystemRootFromEnvironment(), "/tmp/board");
  if (previous) {
    ::setenv("RKBENCH_SYSTEM_ROOT", previous->c_str(), 1);
  } else {
    ::unsetenv("RKBENCH_SYSTEM_ROOT");
  }
}

TEST(SystemState, MissingRootLeavesEverythingAbsent) {
  const SystemReader reader("/nonexistent/rkbench-board");
  const SystemState state = reader.ReadState();
  EXPECT_FALSE(state.board_model || state.kernel || state.os || state.memory.total_kb ||
               state.memory.available_kb);
  EXPECT_TRUE(state.compatible.empty() && state.cpufreq.empty() && state.devfreq.empty() &&
              state.thermal.empty());
  const StateSample sample = reader.ReadSample();
  EXPECT_TRUE(sample.cpufreq_khz.empty() && sample.devfreq_hz.empty() && sample.thermal_mc.empty());
}

TEST(SystemState, FrequenciesAreWholeTrimmedPositiveIntegers) {
  const struct {
    std::string content;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"1416000\n", 1416000},
      {" \t1416000 \n", 1416000},
      {"1416000\0"s, 1416000},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"abc", std::nullopt},
      {"12x", std::nullopt},
      {"1 2", std::nullopt},
      {"+5", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"9223372036854775807", 9223372036854775807},
      {"0", std::nullopt},
      {"-1000", std::nullopt},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.Write(kPolicy0 + "scaling_cur_freq"s, c.content);
    tree.Write("sys/class/devfreq/dmc/cur_freq", c.content);
    const SystemState state = tree.Read();
    ASSERT_EQ(state.cpufreq.size(), 1u);
    ASSERT_EQ(state.devfreq.size(), 1u);
    EXPECT_EQ(state.cpufreq[0].cur_khz, c.expected) << "'" << c.content << "'";
    EXPECT_EQ(state.devfreq[0].cur_hz, c.expected) << "'" << c.content << "'";
  }
}

TEST(SystemState, TemperaturesAtOrBelowAbsoluteZeroAreFailedSensors) {
  const struct {
    std::string content;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"46250\n", 46250},          {"0\n", 0},
      {"-5000\n", -5000},          {"-272999\n", -272999},
      {"-273000\n", std::nullopt}, {"-300000\n", std::nullopt},
      {"abc\n", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.Write(kZone0 + "temp"s, c.content);
    tree.Write(kZone0 + "trip_point_0_type"s, "passive\n");
    tree.Write(kZone0 + "trip_point_0_temp"s, c.content);
    const SystemState state = tree.Read();
    ASSERT_EQ(state.thermal.size(), 1u);
    EXPECT_EQ(state.thermal[0].temp_mc, c.expected) << c.content;
    EXPECT_EQ(state.thermal[0].passive_trip_mc, c.expected) << c.content;
  }
}

TEST(SystemState, TextsAreKeptAsReadLessTrailingNewlinesAndNuls) {
  const struct {
    std::string content;
    std::optional<std::string> expected;
  } cases[] = {
      {"performance\n", "performance"},
      {"performance\n\n\0"s, "performance"},
      {"perf\"orm\\ance\n", "perf\"orm\\ance"},
      {"a\tb\x01"
       "c\r\n",
       "a\tb\x01"
       "c\r"},
      {"line one\nline two\n", "line one\nline two"},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.Write(kPolicy0 + "scaling_governor"s, c.content);
    tree.Write("proc/device-tree/model", c.content);
    const SystemState state = tree.Read();
    ASSERT_EQ(state.cpufreq.size(), 1u);
    EXPECT_EQ(state.cpufreq[0].governor, c.expected);
    EXPECT_EQ(state.board_model, c.expected);
  }
}

TEST(SystemState, NodesThatAreNoSmallRegularFilesAreAbsent) {
  TempTree tree;
  tree.Folder(kPolicy0 + "scaling_governor"s);
  ASSERT_EQ(::mkfifo(tree.Path(kPolicy0 + "scaling_cur_freq"s).c_str(), 0644), 0);
  tree.Link(kPolicy0 + "scaling_max_freq"s, "/nonexistent/node");
  tree.Link(kPolicy0 + "cpuinfo_max_freq"s, "../../../../../../proc/cpuinfo_max_freq");
  tree.Write("proc/cpuinfo_max_freq", "2208000\n");
  tree.Write("proc/device-tree/model", std::string(64 * 1024, 'm'));
  tree.Write("proc/sys/kernel/ostype", std::string(64 * 1024 + 1, 'k'));
  const SystemState state = tree.Read();
  ASSERT_EQ(state.cpufreq.size(), 1u);
  EXPECT_EQ(state.cpufreq[0].governor, std::nullopt);
  EXPECT_EQ(state.cpufreq[0].cur_khz, std::nullopt);
  EXPECT_EQ(state.cpufreq[0].max_khz, std::nullopt);
  EXPECT_EQ(state.cpufreq[0].hw_max_khz, 2208000);
  EXPECT_EQ(state.board_model, std::string(64 * 1024, 'm'));
  EXPECT_EQ(state.kernel, std::nullopt);
}

TEST(SystemState, UnreadableNodesAreAbsent) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  TempTree tree;
  tree.Write(kPolicy0 + "scaling_cur_freq"s, "1416000\n");
  ::chmod(tree.Path(kPolicy0 + "scaling_cur_freq"s).c_str(), 0);
  const SystemState state = tree.Read();
  ASSERT_EQ(state.cpufreq.size(), 1u);
  EXPECT_EQ(state.cpufreq[0].cur_khz, std::nullopt);
}

TEST(SystemState, DeviceFoldersAreFoundAndOrdered) {
  TempTree tree;
  const std::string policies = "sys/devices/system/cpu/cpufreq/";
  for (const char* name : {"policy10", "policy4", "policy2"}) {
    tree.Write(policies + name + "/affected_cpus", std::string(name).substr(6) + "\n");
  }
  tree.Folder(policies + "policy0");  // no affected_cpus: some drivers leave it out
  for (const char* stray : {"policy", "policyX", "policy-1", "policy4a", "ondemand"}) {
    tree.Folder(policies + stray);
  }
  tree.Write(policies + "policy7", "a file, not a policy\n");
  tree.Link(policies + "policy8", "policy99");  // dangling
  for (const char* name : {"thermal_zone10", "thermal_zone2", "cooling_device0"}) {
    tree.Write("sys/class/thermal/" + std::string(name) + "/type", std::string(name) + "\n");
  }
  for (const char* name : {"fde60000.gpu", "dmc", "27700000.npu"}) {
    tree.Write("sys/devices/platform/" + std::string(name) + "/cur_freq", "1\n");
    tree.Link("sys/class/devfreq/" + std::string(name), "../../devices/platform/"s + name);
  }

  const SystemState state = tree.Read();
  EXPECT_EQ(Describe(state.cpufreq),
            (Lines{"policy0 [] - - -..- hw -", "policy2 [2] - - -..- hw -",
                   "policy4 [4] - - -..- hw -", "policy10 [10] - - -..- hw -"}));
  EXPECT_EQ(Describe(state.thermal), (Lines{"thermal_zone2 thermal_zone2 - passive -",
                                            "thermal_zone10 thermal_zone10 - passive -"}));
  EXPECT_EQ(Describe(state.devfreq), (Lines{"27700000.npu - 1 -..- hw -", "dmc - 1 -..- hw -",
                                            "fde60000.gpu - 1 -..- hw -"}));
  const StateSample sample = SystemReader(tree.root()).ReadSample();
  EXPECT_EQ(Describe(sample.cpufreq_khz),
            (Lines{"policy0 -", "policy2 -", "policy4 -", "policy10 -"}));
  EXPECT_EQ(Describe(sample.thermal_mc), (Lines{"thermal_zone2 -", "thermal_zone10 -"}));
}

TEST(SystemState, PassiveTripIsTheLowestValidPassiveOne) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> trips;  // type, temp; indexed from 0
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"only critical", {{"critical", "115000"}, {"hot", "105000"}}, std::nullopt},
      {"lowest of several",
       {{"passive", "95000"}, {"critical", "60000"}, {"passive", "85000"}},
       85000},
      {"bad temperature passed over", {{"passive", "abc"}, {"passive", "90000"}}, 90000},
      {"type read as written", {{"Passive", "70000"}, {"passive ", "71000"}}, std::nullopt},
      {"no trips", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.Write(kZone0 + "temp"s, "40000\n");
    for (std::size_t i = 0; i < c.trips.size(); ++i) {
      // Sparse numbering, as some drivers leave gaps.
      const std::string trip = kZone0 + "trip_point_"s + std::to_string(i * 5) + "_";
      tree.Write(trip + "type", c.trips[i].first + "\n");
      tree.Write(trip + "temp", c.trips[i].second + "\n");
    }
    const SystemState state = tree.Read();
    ASSERT_EQ(state.thermal.size(), 1u);
    EXPECT_EQ(state.thermal[0].passive_trip_mc, c.expected) << c.what;
  }
}

TEST(SystemState, HardwareMaximumIsTheHighestAvailableFrequency) {
  const struct {
    std::string list;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"300000000 950000000 600000000 \n", 950000000},
      {"528000000\t2112000000\n", 2112000000},
      {"abc 400000000 0 -1 12x\n", 400000000},
      {"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.Write("sys/class/devfreq/dmc/available_frequencies", c.list);
    const SystemState state = tree.Read();
    ASSERT_EQ(state.devfreq.size(), 1u);
    EXPECT_EQ(state.devfreq[0].hw_max_hz, c.expected) << c.list;
  }
}

TEST(SystemState, IdentityNodesWithoutTheirUsualEndings) {
  TempTree tree;
  tree.Write("proc/device-tree/model", "Some Board");
  tree.Write("proc/device-tree/compatible", "vendor,board\0\0vendor,soc"s);
  tree.Write("proc/sys/kernel/osrelease", "6.1.75\n");
  tree.Write("proc/sys/kernel/version", "\n");
  const SystemState state = tree.Read();
  EXPECT_EQ(state.board_model, "Some Board");
  EXPECT_EQ(state.compatible, (Lines{"vendor,board", "vendor,soc"}));
  EXPECT_EQ(state.kernel, "6.1.75");
}

TEST(SystemState, OsPrettyNameIsUnquotedAsAShellWould) {
  const struct {
    std::string content;
    std::optional<std::string> expected;
  } cases[] = {
      {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Ubuntu 22.04.4 LTS'\n", "Ubuntu 22.04.4 LTS"},
      {"PRETTY_NAME=Armbian\n", "Armbian"},
      {"PRETTY_NAME=\"say \\\"hi\\\" \\$HOME \\\\ \\n\"\n", "say \"hi\" $HOME \\ \\n"},
      {"PRETTY_NAME='a \"b\" \\c'\n", "a \"b\" \\c"},
      {"PRETTY_NAME=one\\ two three\n", "one two"},
      {"PRETTY_NAME=\"old\"\nPRETTY_NAME=\"new\"\n", "new"},
      {"#PRETTY_NAME=\"comment\"\nXPRETTY_NAME=x\n", std::nullopt},
      {"PRETTY_NAME=\"\"\n", std::nullopt},
      {"PRETTY_NAME=\"unterminated\n", "unterminated"},
      {"PRETTY_NAME=\"no newline at the end\"", "no newline at the end"},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.Write("etc/os-release", c.content);
    EXPECT_EQ(tree.Read().os, c.expected) << c.content;
  }
}

TEST(SystemState, OsReleaseFallsBackToUsrLib) {
  TempTree tree;
  tree.Write("usr/lib/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  EXPECT_EQ(tree.Read().os, "Debian GNU/Linux 12 (bookworm)");
}

TEST(SystemState, MemoryNeedsKilobyteFigures) {
  const struct {
    std::string content;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> available;
  } cases[] = {
      {"MemTotal:        8025560 kB\nMemFree: 1 kB\nMemAvailable:    7412348 kB\n", 8025560,
       7412348},
      {"MemTotal:        0 kB\nMemAvailable:    0 kB\n", std::nullopt, 0},
      {"MemTotal: 8025560\nMemAvailable: -5 kB\n", std::nullopt, std::nullopt},
      {"MemTotal: abc kB\nMemAvailable: 12x kB\n", std::nullopt, std::nullopt},
      {"MemTotal: 99999999999999999999 kB\nMemAvailable:", std::nullopt, std::nullopt},
      {"garbage without colons\n\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.Write("proc/meminfo", c.content);
    const MemoryInfo memory = tree.Read().memory;
    EXPECT_EQ(memory.total_kb, c.total) << c.content;
    EXPECT_EQ(memory.available_kb, c.available) << c.content;
  }
}

}  // namespace
TEST(BusyBoardWarning, AboveTheThresholdNamesTheShareAndTheBusiest) {
  // The load is built in the loop, not braced into the table: GCC 12 at -O3
  // takes the table's unwinding for a read of an uninitialised string.
  const struct {
    double others_percent;
    const char* busiest_comm;
    std::int64_t busiest_pid;
    double busiest_percent;
    const char* expected;  // null: no warning
  } cases[] = {
      {5.0, "cron", 12, 4.0, nullptr},
      {10.0, "cron", 12, 10.0, nullptr},  // at the threshold is still idle
      {23.4, "stress-ng", 4242, 21.6,
       "Board busy before the run: 23% of the CPUs used by other processes, busiest stress-ng "
       "(pid 4242, 22%)"},
      // Time spent by processes gone before the second reading: no busiest.
      {50.0, "", 0, 0.0, "Board busy before the run: 50% of the CPUs used by other processes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.others_percent);
    boardstate::CpuLoad load;
    load.others_percent = c.others_percent;
    load.busiest_comm = c.busiest_comm;
    load.busiest_pid = c.busiest_pid;
    load.busiest_percent = c.busiest_percent;
    const std::optional<std::string> expected =
        c.expected == nullptr ? std::nullopt : std::optional<std::string>(c.expected);
    EXPECT_EQ(boardstate::BusyBoardWarning(load), expected);
  }
}

// With a later tree to stand for the board a second on, nothing waits; a root
// without /proc/stat gives no figure and does not wait either.
TEST(CpuLoadSample, LaterTreeOrNoFiguresMeanNoWaiting) {
  testsupport::TempDir dir;
  const std::string before = dir / "before";
  const std::string later = dir / "later";
  for (const auto& [root, stat, process] :
       {std::tuple{before, "cpu  1000 0 1000 8000 0 0 0 0 0 0\n",
                   "4242 (stress ng) R 1 1 1 0 -1 0 0 0 0 0 100 0 0 0 20 0 1 0\n"},
        std::tuple{later, "cpu  1700 0 1100 8200 0 0 0 0 0 0\n",
                   "4242 (stress ng) R 1 1 1 0 -1 0 0 0 0 0 600 100 0 0 20 0 1 0\n"}}) {
    std::filesystem::create_directories(root + "/proc/4242");
    std::ofstream(root + "/proc/stat") << stat;
    std::ofstream(root + "/proc/4242/stat") << process;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::optional<boardstate::CpuLoad> load =
      boardstate::CpuLoadSample(before, later, std::chrono::seconds(30)).Finish(1);
  const std::optional<boardstate::CpuLoad> none =
      boardstate::CpuLoadSample(dir / "nothing", "", std::chrono::seconds(30)).Finish(1);
  // Either would wait 30 s; half of that is room for a starved machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  ASSERT_TRUE(load.has_value());
  EXPECT_DOUBLE_EQ(load->others_percent, 80.0);
  EXPECT_EQ(load->busiest_comm, "stress ng");
  EXPECT_DOUBLE_EQ(load->busiest_percent, 60.0);
  EXPECT_FALSE(none.has_value());
}

}  // namespace boardstate
