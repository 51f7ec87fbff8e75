#include "system/power_sensors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace boardstate {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
// Path below sys/class/hwmon -> content.
using Files = std::vector<std::pair<std::string, std::string>>;

class HwmonTree {
 public:
  explicit HwmonTree(const Files& files) {
    for (const auto& [path, content] : files) Write(path, content);
  }
  const std::string& root() const { return folder_.path(); }
  void Write(const std::string& path, const std::string& content) const {
    const fs::path full = fs::path(root()) / "sys/class/hwmon" / path;
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
  }

 private:
  testsupport::TempDir folder_;
};

std::string Text(const std::optional<double>& watts) {
  if (!watts) return "-";
  std::ostringstream text;
  text << *watts;
  return text.str();
}

// "<name> <watts>" per channel, in the sensors' order.
Lines Describe(const PowerSensors& sensors) {
  const std::vector<std::optional<double>> watts = sensors.ReadWatts();
  EXPECT_EQ(watts.size(), sensors.names().size());
  Lines lines;
  for (std::size_t i = 0; i < sensors.names().size() && i < watts.size(); ++i) {
    lines.push_back(sensors.names()[i] + " " + Text(watts[i]));
  }
  return lines;
}

TEST(PowerSensors, FindsChannelsAndNamesThemUniquely) {
  struct Case {
    const char* what;
    Files files;
    Lines expected;
  };
  const Case cases[] = {
      {"one power file: the device's name alone, microwatts as watts",
       {{"hwmon0/name", "ina226\n"}, {"hwmon0/power1_input", "3210000\n"}},
       {"ina226 3.21"}},
      {"labels name channels; an unlabelled one of several is power<k>",
       {{"hwmon0/name", "ina226\n"},
        {"hwmon0/power1_input", "1000000\n"},
        {"hwmon0/power1_label", "vdd_npu\n"},
        {"hwmon0/power2_input", "500000\n"}},
       {"ina226 vdd_npu 1", "ina226 power2 0.5"}},
      {"a lone labelled channel keeps its label",
       {{"hwmon0/name", "ina226\n"},
        {"hwmon0/power1_input", "1000000\n"},
        {"hwmon0/power1_label", "vdd_npu\n"}},
       {"ina226 vdd_npu 1"}},
      {"without power files: voltage times current of the same index, in's label first",
       {{"hwmon0/name", "ina3221\n"},
        {"hwmon0/in1_input", "5000\n"},
        {"hwmon0/curr1_input", "600\n"},
        {"hwmon0/in1_label", "vdd_cpu\n"},
        {"hwmon0/curr1_label", "shunt1\n"},
        {"hwmon0/in2_input", "12000\n"},
        {"hwmon0/curr2_input", "250\n"},
        {"hwmon0/curr2_label", "vdd_gpu\n"},
        {"hwmon0/in3_input", "3300\n"},
        {"hwmon0/curr4_input", "100\n"}},
       {"ina3221 vdd_cpu 3", "ina3221 vdd_gpu 3"}},
      {"one voltage and one current under different indices make one channel",
       {{"hwmon0/name", "rail\n"}, {"hwmon0/in0_input", "5000\n"}, {"hwmon0/curr1_input", "300\n"}},
       {"rail 1.5"}},
      {"power files win over voltage and current",
       {{"hwmon0/name", "ina226\n"},
        {"hwmon0/power1_input", "2000000\n"},
        {"hwmon0/in1_input", "5000\n"},
        {"hwmon0/curr1_input", "600\n"}},
       {"ina226 2"}},
      {"a shared name gets the folder; temperature-only devices share nothing",
       {{"hwmon0/name", "ina226\n"},
        {"hwmon0/power1_input", "1000000\n"},
        {"hwmon1/name", "ina226\n"},
        {"hwmon1/temp1_input", "45000\n"},
        {"hwmon2/name", "ina226\n"},
        {"hwmon2/power1_input", "2000000\n"},
        {"hwmon3/name", "soc\n"},
        {"hwmon3/power1_input", "3000000\n"},
        {"hwmon4/name", "soc\n"},
        {"hwmon4/temp1_input", "45000\n"}},
       {"ina226 (hwmon0) 1", "ina226 (hwmon2) 2", "soc 3"}},
      {"hwmon number order, then channel index, both as numbers",
       {{"hwmon10/name", "late\n"},
        {"hwmon10/power1_input", "1000000\n"},
        {"hwmon2/name", "early\n"},
        {"hwmon2/power10_input", "10000000\n"},
        {"hwmon2/power2_input", "2000000\n"}},
       {"early power2 2", "early power10 10", "late 1"}},
      {"repeated labels fall back to power<k> for the whole device",
       {{"hwmon0/name", "ina3221\n"},
        {"hwmon0/power1_input", "1000000\n"},
        {"hwmon0/power1_label", "vbus\n"},
        {"hwmon0/power2_input", "2000000\n"},
        {"hwmon0/power2_label", "vbus\n"},
        {"hwmon0/power3_input", "3000000\n"},
        {"hwmon0/power3_label", "vdd\n"}},
       {"ina3221 power1 1", "ina3221 power2 2", "ina3221 power3 3"}},
      {"a label that is another channel's power<k> also falls back",
       {{"hwmon0/name", "dev\n"},
        {"hwmon0/power1_input", "1000000\n"},
        {"hwmon0/power1_label", "power2\n"},
        {"hwmon0/power2_input", "2000000\n"}},
       {"dev power1 1", "dev power2 2"}},
      {"no name file: the folder's name", {{"hwmon4/power1_input", "1000000\n"}}, {"hwmon4 1"}},
      {"devices without power channels, or no matching pair, are left out",
       {{"hwmon0/name", "cpu_thermal\n"},
        {"hwmon0/temp1_input", "45000\n"},
        {"hwmon1/name", "fan\n"},
        {"hwmon1/fan1_input", "1200\n"},
        {"hwmon2/name", "adc\n"},
        {"hwmon2/in0_input", "1800\n"},
        {"hwmon2/in1_input", "3300\n"},
        {"hwmon2/curr2_input", "10\n"},
        {"power1_input", "1000000\n"},
        {"thermal0/power1_input", "1000000\n"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HwmonTree tree(c.files);
    const PowerSensors sensors(tree.root());
    EXPECT_EQ(Describe(sensors), c.expected);
    EXPECT_EQ(sensors.empty(), c.expected.empty());
  }
}

TEST(PowerSensors, NoHwmonFolderIsEmpty) {
  const testsupport::TempDir root;
  const PowerSensors sensors(root.path());
  EXPECT_TRUE(sensors.empty());
  EXPECT_TRUE(sensors.names().empty());
  EXPECT_TRUE(sensors.ReadWatts().empty());
}

TEST(PowerSensors, TrailingSlashesOnTheRootChangeNothing) {
  const HwmonTree tree({{"hwmon0/name", "ina226\n"}, {"hwmon0/power1_input", "1500000\n"}});
  EXPECT_EQ(Describe(PowerSensors(tree.root() + "//")), (Lines{"ina226 1.5"}));
}

// Each read stands alone: a bad value spoils that channel's reading only, and
// the next read sees what the file holds then.
TEST(PowerSensors, ValuesThatAreNoWholeNonNegativeNumberGiveNoReading) {
  const HwmonTree tree({{"hwmon0/name", "ina226\n"},
                        {"hwmon0/power1_input", "1000000\n"},
                        {"hwmon1/name", "ina3221\n"},
                        {"hwmon1/in1_input", "5000\n"},
                        {"hwmon1/curr1_input", "200\n"}});
  const PowerSensors sensors(tree.root());
  ASSERT_EQ(sensors.names(), (Lines{"ina226", "ina3221"}));
  const Lines power_bad = {"ina226 -", "ina3221 1"};
  const Lines pair_bad = {"ina226 1", "ina3221 -"};
  const struct {
    const char* file;
    const char* content;
    const Lines& expected;
  } bad_values[] = {
      {"hwmon0/power1_input", "1.5\n", power_bad},
      {"hwmon0/power1_input", "abc\n", power_bad},
      {"hwmon0/power1_input", "-1000\n", power_bad},
      {"hwmon0/power1_input", "", power_bad},
      {"hwmon0/power1_input", "12 34\n", power_bad},
      {"hwmon0/power1_input", "99999999999999999999\n", power_bad},
      {"hwmon1/in1_input", "5.0\n", pair_bad},
      {"hwmon1/curr1_input", "-200\n", pair_bad},
      {"hwmon1/curr1_input", "\n", pair_bad},
  };
  for (const auto& bad : bad_values) {
    SCOPED_TRACE(std::string(bad.file) + " = \"" + bad.content + "\"");
    tree.Write(bad.file, bad.content);
    EXPECT_EQ(Describe(sensors), bad.expected);
    tree.Write("hwmon0/power1_input", "1000000\n");
    tree.Write("hwmon1/in1_input", "5000\n");
    tree.Write("hwmon1/curr1_input", "200\n");
  }
  EXPECT_EQ(Describe(sensors), (Lines{"ina226 1", "ina3221 1"})) << "readable again";
  fs::remove(fs::path(tree.root()) / "sys/class/hwmon/hwmon1/curr1_input");
  fs::remove(fs::path(tree.root()) / "sys/class/hwmon/hwmon0/power1_input");
  fs::create_directory(fs::path(tree.root()) / "sys/class/hwmon/hwmon0/power1_input");
  EXPECT_EQ(Describe(sensors), (Lines{"ina226 -", "ina3221 -"})) << "gone or no file";
  EXPECT_EQ(sensors.names(), (Lines{"ina226", "ina3221"})) << "found once, at construction";
}

TEST(PowerTally, MeanAndPeakOfEachChannelSinceTheLastReset) {
  PowerTally tally(3);
  tally.Add({1.0, std::nullopt, 4.0});
  tally.Add({3.0, std::nullopt, std::nullopt});
  tally.Add({2.0, std::nullopt, 2.0, 99.0});  // the extra reading has no channel
  EXPECT_DOUBLE_EQ(tally.Mean(0).value(), 2.0);
  EXPECT_DOUBLE_EQ(tally.Peak(0).value(), 3.0);
  EXPECT_EQ(tally.Mean(1), std::nullopt) << "no reading of it";
  EXPECT_EQ(tally.Peak(1), std::nullopt);
  EXPECT_DOUBLE_EQ(tally.Mean(2).value(), 3.0) << "missing readings are not zeros";
  EXPECT_DOUBLE_EQ(tally.Peak(2).value(), 4.0);
  EXPECT_EQ(tally.Mean(3), std::nullopt) << "no such channel";

  tally.Reset();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tally.Mean(i), std::nullopt) << i;
  tally.Add({0.5, std::nullopt});  // fewer readings than channels
  EXPECT_DOUBLE_EQ(tally.Mean(0).value(), 0.5);
  EXPECT_DOUBLE_EQ(tally.Peak(0).value(), 0.5) << "the peak starts over too";
  EXPECT_EQ(tally.Mean(2), std::nullopt);
}

}  // namespace
}  // namespace boardstate
