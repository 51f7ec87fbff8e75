/*
 * Keeps three views of the fault points in step: the FaultPoint ids, the table from AllFaultPoints
 * and the README tables of the emulated parts. It also fixes which spellings of a name are
 * accepted, with or without a number at the end. A point added to the code fails here until the
 * README of its part lists it too.
 */
#include "platform/emulated/fault/fault_points.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace rkemu {
namespace {

TEST(FaultPointsTest, ListFollowsTheIdsAndNamesAreUnique) {
  std::set<std::string> names;
  const std::vector<FaultPointInfo>& points = AllFaultPoints();
  for (size_t i = 0; i < points.size(); ++i) {
    // The position in the table has to equal the id, so a point inserted in only one of the two
    // shifts everything after it and fails here.
    EXPECT_EQ(static_cast<size_t>(points[i].point), i) << points[i].name;
    EXPECT_STREQ(FaultPointName(points[i].point), points[i].name);
    EXPECT_TRUE(names.insert(points[i].name).second) << points[i].name;
    // A sized point is armed only with its size.
    const std::string name = points[i].name;
    EXPECT_EQ(IsKnownFaultPoint(name), !points[i].sized) << name;
    if (points[i].sized) {
      EXPECT_TRUE(IsKnownFaultPoint(name + ".1")) << name;
    }
    EXPECT_NE(*points[i].description, '\0') << points[i].name;
  }
  // A table cut short at its end would still pass the loop, so the last entry is pinned. Change
  // this line when a point is added after it.
  EXPECT_EQ(points.back().point, FaultPoint::kRgaImprocess);
}

TEST(FaultPointsTest, IndexedAndSizedNamesNeedDigits) {
  for (const char* name :
       {"rknn.query.output_attr.12", "rknn.query.output_attr.0",
        "rknn.query.output_attr.4294967295", "mpp.enc.leak.2048", "rknn.run.leak.1"}) {
    EXPECT_TRUE(IsKnownFaultPoint(name)) << name;
  }
  // A size of 0 would do nothing; the last three name an index that no call
  // can have.
  for (const char* name :
       {"rknn.query.output_attr.", "rknn.query.output_attr.1x", "rknn.query.output_attr.-1",
        "rknn.run.1", "rknn.query.output_attr 1", "mpp.enc.leak.0", "mpp.dec.leak.-4",
        "mpp.enc.hang.2", "rknn.query.output_attr.4294967296",
        "rknn.query.output_attr.99999999999999999999", "rknn.query.output_attr.02"}) {
    EXPECT_FALSE(IsKnownFaultPoint(name)) << name;
  }
}

// The first column of the "Fault points" table of a part's README, with the
// "<i>" form of indexed points.
std::set<std::string> ReadmePoints(const std::string& part) {
  std::ifstream file(std::string(RKBENCH_SOURCE_DIR) + "/platform/emulated/" + part + "/README.md");
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  const size_t section = all.find("\n## Fault points");
  EXPECT_NE(section, std::string::npos) << part;
  // The search starts one past the section's own newline, or it would find the same heading again.
  // For the last section end is npos, and substr then takes the rest of the text.
  const size_t end = all.find("\n## ", section + 1);
  std::istringstream lines(all.substr(section, end - section));
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    // Rows whose first cell does not open with a backtick, such as the separator row, are skipped.
    if (line.rfind("| `", 0) != 0) continue;
    // Searching from 1 passes the leading bar, so the cut falls at the end of the first cell and
    // backticks in later columns are not read as names.
    const std::string first = line.substr(0, line.find('|', 1));
    // One cell may hold several names: each pass takes the text between a pair of backticks, then
    // looks for the next opening one.
    for (size_t open = first.find('`'); open != std::string::npos;) {
      const size_t close = first.find('`', open + 1);
      names.insert(first.substr(open + 1, close - open - 1));
      open = first.find('`', close + 1);
    }
  }
  return names;
}

TEST(FaultPointsTest, EachReadmeListsExactlyItsPartsPoints) {
  for (const std::string part : {"mpp", "rknn", "rga"}) {
    std::set<std::string> listed;
    for (const FaultPointInfo& info : AllFaultPoints()) {
      const std::string name = info.name;
      // The dot is part of the prefix, and rfind from 0 matches only at the start of the name.
      if (name.rfind(part + ".", 0) != 0) continue;
      if (!info.sized) listed.insert(name);
      // An indexed point is listed twice, plain and with <i>, since both can be armed; a sized one
      // appears only with <KiB>.
      if (info.indexed) listed.insert(name + ".<i>");
      if (info.sized) listed.insert(name + ".<KiB>");
    }
    EXPECT_EQ(ReadmePoints(part), listed) << part;
  }
}

}  // namespace
}  // namespace rkemu
