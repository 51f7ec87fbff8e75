#include "capacity/capacity_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::capacity {
namespace {

TEST(CapacityOptions, NumbersArePlainDecimal) {
  const struct {
    const char* option;
    const char* value;
    bool accepted;
  } cases[] = {
      {"--seconds", "0.5", true},      {"--seconds", "2", true},
      {"--seconds", "2.", true},       {"--seconds", ".75", true},
      {"--seconds", "3600", true},     {"--seconds", "0x2", false},  // hexadecimal, 2 s to strtod
      {"--seconds", "1e-9", false},                                  // one-frame windows
      {"--seconds", "1e1", false},     {"--seconds", " 2", false},
      {"--seconds", "+2", false},      {"--seconds", "2 ", false},
      {"--seconds", "inf", false},     {"--seconds", "nan", false},
      {"--seconds", "1.2.3", false},   {"--seconds", ".", false},
      {"--seconds", "0.49", false},  // below the shortest meaningful window
      {"--seconds", "0.2", false},     {"--seconds", "3600.5", false},
      {"--max-streams", "4", true},    {"--max-streams", "256", true},
      {"--max-streams", " 4", false},  {"--max-streams", "4 ", false},
      {"--max-streams", "+4", false},  {"--max-streams", "0x4", false},
      {"--max-streams", "4.0", false}, {"--max-streams", "99999999999999999999", false},
      {"--max-streams", "257", false}, {"--fps", "30", true},
      {"--fps", "-30", false},         {"--fps", "\t30", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    CapacityOptions options;
    std::string error;
    const bool parsed = ParseCapacityOptions({"encode", c.option, c.value}, &options, &error);
    EXPECT_EQ(parsed, c.accepted) << error;
    if (!c.accepted) {
      EXPECT_EQ(error, std::string("Bad value '") + c.value + "' for " + c.option);
    }
  }
}

TEST(CapacityOptions, ValuesAreReadAsWritten) {
  CapacityOptions options;
  std::string error;
  ASSERT_TRUE(ParseCapacityOptions(
      {"npu", "--seconds", "0.75", "--max-streams", "012", "--fps", "25"}, &options, &error))
      << error;
  EXPECT_DOUBLE_EQ(options.seconds, 0.75);
  EXPECT_EQ(options.max_streams, 12);
  EXPECT_EQ(options.fps, 25);
}

TEST(CapacityOptions, SoakTakesItsOwnOptionsOnly) {
  const struct {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"soak"}, ""},
      {{"soak", "--workload", "npu", "--streams", "3", "--core-mask", "0+1"}, ""},
      {{"soak", "--seconds", "4", "--interval", "1"}, ""},
      {{"soak", "--workload", "soak"}, "Bad value 'soak' for --workload"},
      {{"soak", "--interval", "0.5"}, "Bad value '0.5' for --interval"},
      {{"soak", "--streams", "0"}, "Bad value '0' for --streams"},
      {{"soak", "--core-mask", "2"}, "Bad value '2' for --core-mask"},
      {{"soak", "--seconds", "4", "--interval", "5"}, "--interval is longer than --seconds"},
      {{"soak", "--interval", "700"}, "--interval is longer than --seconds"},
      {{"soak", "--core-mask", "0"}, "Option --core-mask needs --workload npu"},
      {{"soak", "--max-streams", "4"}, "Option --max-streams is not used by the soak mode"},
      {{"encode", "--streams", "4"}, "Option --streams needs the soak mode"},
      {{"npu", "--interval", "1"}, "Option --interval needs the soak mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1 % c.args.size()]);
    CapacityOptions options;
    std::string error;
    EXPECT_EQ(ParseCapacityOptions(c.args, &options, &error), c.error.empty()) << error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(CapacityOptions, SoakDefaultsToTenMinutesInFiveSecondIntervals) {
  CapacityOptions options;
  std::string error;
  ASSERT_TRUE(ParseCapacityOptions({"soak"}, &options, &error)) << error;
  EXPECT_EQ(options.workload, Mode::kCamera);
  EXPECT_EQ(options.streams, 1);
  EXPECT_DOUBLE_EQ(options.seconds, 600.0);
  EXPECT_DOUBLE_EQ(options.interval, 5.0);
  EXPECT_EQ(options.core_mask, "");
  // The searches keep their own default length.
  CapacityOptions search;
  ASSERT_TRUE(ParseCapacityOptions({"encode"}, &search, &error)) << error;
  EXPECT_DOUBLE_EQ(search.seconds, 3.0);
}

}  // namespace
}  // namespace tarnwick::capacity
