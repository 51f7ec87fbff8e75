/*
 * Checks how the text of RKBENCH_EMU_FAULTS becomes a list of fault settings. Entries are
 * separated by commas, each a point name with an optional mode after the equals sign. Good text
 * gives its settings in the order written; bad text gives no settings and an exact message. The
 * last test goes through the environment variable itself, which is shared by the process and so is
 * removed again at the end.
 */
#include "platform/emulated/fault/fault_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace rkemu {
namespace {

// Writes the settings as one line, such as "mpp.enc.cfg:always rknn.run:3", so a single comparison
// covers names, modes, order and number of entries. The call number is shown only when the mode is
// neither always nor once.
std::string Describe(const std::vector<FaultSetting>& settings) {
  std::string text;
  for (const FaultSetting& s : settings) {
    const std::string mode = s.mode == FaultMode::kAlways ? "always"
                             : s.mode == FaultMode::kOnce ? "once"
                                                          : std::to_string(s.nth);
    text += (text.empty() ? "" : " ") + s.point + ":" + mode;
  }
  return text;
}

TEST(FaultSettingsTest, GoodTextGivesEveryEntry) {
  struct Case {
    const char* text;
    const char* settings;
  };
  // An entry without a mode means once, and empty entries between or after commas are skipped.
  // Call numbers are decimal and may have leading zeros, so 007 is 7, unlike an index, where a
  // leading zero is refused. The last case takes both numbers to their largest accepted values.
  const Case cases[] = {
      {"", ""},
      {"rknn.run", "rknn.run:once"},
      {"rknn.run=once", "rknn.run:once"},
      {"rknn.run=always", "rknn.run:always"},
      {"mpp.enc.cfg=always,rknn.run=3", "mpp.enc.cfg:always rknn.run:3"},
      {"rga.wrap,,mpp.init,", "rga.wrap:once mpp.init:once"},
      {"rknn.query.input_attr.0=2", "rknn.query.input_attr.0:2"},
      {"rknn.run=007", "rknn.run:7"},
      {"rknn.query.input_attr.4294967295=9223372036854775807",
       "rknn.query.input_attr.4294967295:9223372036854775807"},
  };
  for (const Case& c : cases) {
    std::vector<FaultSetting> settings;
    std::string error;
    EXPECT_TRUE(ParseFaultSettings(c.text, &settings, &error)) << c.text << ": " << error;
    EXPECT_EQ(Describe(settings), c.settings) << c.text;
  }
}

TEST(FaultSettingsTest, BadTextIsRefusedWithTheReason) {
  struct Case {
    const char* text;
    std::string error;
  };
  // Unknown names share this middle part and differ in the hint that follows; kBad is the whole
  // ending for entries with a good name but a bad mode, and for those with no name.
  const std::string kIn = " in RKBENCH_EMU_FAULTS; ";
  const std::string kBad = " in RKBENCH_EMU_FAULTS (expected point[=once|always|N], N >= 1)";
  // An unknown point is quoted without its mode, a bad entry in full. Spaces are not trimmed, so
  // the one after a comma becomes part of the next name. The hint names the closest point, or both
  // when two are equally close: xyz differs from enc and from dec in all three letters. When
  // nothing is close, it refers to the READMEs instead.
  const Case cases[] = {
      {"rknn.rum", "Unknown fault point 'rknn.rum'" + kIn + "did you mean rknn.run?"},
      {"RKNN.RUN", "Unknown fault point 'RKNN.RUN'" + kIn + "did you mean rknn.run?"},
      {" rknn.run", "Unknown fault point ' rknn.run'" + kIn + "did you mean rknn.run?"},
      {"rknn.run, rga.wrap", "Unknown fault point ' rga.wrap'" + kIn + "did you mean rga.wrap?"},
      {"mpp.xyz.cfg=always",
       "Unknown fault point 'mpp.xyz.cfg'" + kIn + "did you mean mpp.enc.cfg or mpp.dec.cfg?"},
      {"rknn.query.input_attr.x", "Unknown fault point 'rknn.query.input_attr.x'" + kIn +
                                      "did you mean rknn.query.input_attr?"},
      {"rknn.run.3", "Unknown fault point 'rknn.run.3'" + kIn + "did you mean rknn.run?"},
      {"mpp.enc.leak=always",
       "Unknown fault point 'mpp.enc.leak'" + kIn + "did you mean mpp.enc.leak.<KiB>?"},
      {"frobnicate", "Unknown fault point 'frobnicate'" + kIn +
                         "the points are listed in the READMEs of "
                         "platform/emulated/{mpp,rknn,rga}"},
      {"=always", "Bad entry '=always'" + kBad},
      {"rknn.run=sometimes", "Bad entry 'rknn.run=sometimes'" + kBad},
      {"rknn.run=0", "Bad entry 'rknn.run=0'" + kBad},
      {"rga.wrap,rknn.run=-1", "Bad entry 'rknn.run=-1'" + kBad},
      // Numbers that would be read as some other number, or clamped to a
      // call that never comes.
      {"rknn.run=99999999999999999999", "Bad entry 'rknn.run=99999999999999999999'" + kBad},
      {"rknn.run=9223372036854775808", "Bad entry 'rknn.run=9223372036854775808'" + kBad},
      {"rknn.run=+3", "Bad entry 'rknn.run=+3'" + kBad},
      {"rknn.run= 3", "Bad entry 'rknn.run= 3'" + kBad},
      {"rknn.run=3 ", "Bad entry 'rknn.run=3 '" + kBad},
      {"rknn.run=0x3", "Bad entry 'rknn.run=0x3'" + kBad},
      // Indexes that no call has: beyond the largest unsigned, or spelt with
      // a leading zero.
      {"rknn.query.input_attr.4294967296",
       "Unknown fault point 'rknn.query.input_attr.4294967296'" + kIn +
           "did you mean rknn.query.input_attr?"},
      {"rknn.query.input_attr.99999999999999999999=2",
       "Unknown fault point 'rknn.query.input_attr.99999999999999999999'" + kIn +
           "the points are listed in the READMEs of platform/emulated/{mpp,rknn,rga}"},
      {"rknn.query.input_attr.01", "Unknown fault point 'rknn.query.input_attr.01'" + kIn +
                                       "did you mean rknn.query.input_attr?"},
  };
  for (const Case& c : cases) {
    std::vector<FaultSetting> settings;
    std::string error;
    EXPECT_FALSE(ParseFaultSettings(c.text, &settings, &error)) << c.text;
    EXPECT_EQ(error, c.error);
    // Nothing may be handed back even when an earlier entry was good, as with rga.wrap before
    // rknn.run=-1, so a caller cannot arm half of a setting.
    EXPECT_TRUE(settings.empty()) << c.text;
  }
}

TEST(FaultSettingsTest, EnvironmentCheckReadsTheVariable) {
  std::string error;
  // The variable may be set in the shell that runs the tests, so it is removed first; an unset
  // variable counts as good.
  unsetenv("RKBENCH_EMU_FAULTS");
  EXPECT_TRUE(CheckFaultEnvironment(&error));
  setenv("RKBENCH_EMU_FAULTS", "rknn.run=always", 1);
  EXPECT_TRUE(CheckFaultEnvironment(&error));
  // The variable is read again on each check: the same call that passed for the previous value
  // must now fail. The final 1 lets setenv replace that value.
  setenv("RKBENCH_EMU_FAULTS", "rknn.rum", 1);
  EXPECT_FALSE(CheckFaultEnvironment(&error));
  EXPECT_NE(error.find("'rknn.rum'"), std::string::npos) << error;
  // Later tests in the same process would otherwise inherit the misspelt setting.
  unsetenv("RKBENCH_EMU_FAULTS");
}

}  // namespace
}  // namespace rkemu
