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

}  // namespace
}  // namespace tarnwick::capacity
