// Dotted versions and the known-incompatibility matcher, over tables of cases.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "doctor/known_incompatibilities.h"
#include "doctor/versions.h"

namespace rkdoctor {
namespace {

TEST(DottedVersion, IsReadFromHowLibrariesAndDriversWordIt) {
  const struct {
    std::string text;
    std::optional<DottedVersion> expected;
  } cases[] = {
      {"RKNPU driver: v0.9.6", DottedVersion{0, 9, 6}},
      {"2.3.0 (c949ad889d@2024-11-07T11:35:33)", DottedVersion{2, 3, 0}},
      {"librknnrt version: 1.5.2 (c6b7b351a@2023-08-23T15:28:22)", DottedVersion{1, 5, 2}},
      {"7", DottedVersion{7}},
      {"v1.2.", DottedVersion{1, 2}},
      {"1..2", DottedVersion{1}},
      {"99999999999999999999999.1", DottedVersion{LONG_MAX, 1}},
      {"no digits here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDottedVersion(c.text), c.expected) << c.text;
}

TEST(DottedVersion, ComparesPartByPartWithMissingPartsAsZero) {
  const struct {
    DottedVersion a, b;
    int sign;
  } cases[] = {
      {{0, 9, 6}, {0, 9, 6}, 0}, {{1, 2}, {1, 2, 0}, 0},  {{0, 9, 10}, {0, 9, 9}, 1},
      {{0, 9}, {0, 9, 1}, -1},   {{2, 0, 0}, {1, 99}, 1}, {{}, {0}, 0},
  };
  for (const auto& c : cases) {
    const int result = CompareVersions(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign)
        << VersionText(c.a) << " vs " << VersionText(c.b);
    const int reverse = CompareVersions(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
  }
}

TEST(KnownIncompatibilities, RangesIncludeTheirLowerBoundAndExcludeTheUpper) {
  const VersionRange range{"0.9.3", "0.9.4"};
  const struct {
    std::optional<DottedVersion> version;
    bool inside;
  } cases[] = {
      {DottedVersion{0, 9, 2}, false},
      {DottedVersion{0, 9, 3}, true},
      {DottedVersion{0, 9, 3, 1}, true},
      {DottedVersion{0, 9, 4}, false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InRange(c.version, range), c.inside) << (c.version ? VersionText(*c.version) : "?");
  }
  // An open range applies to anything, even an unknown version.
  EXPECT_TRUE(InRange(std::nullopt, VersionRange{}));
  EXPECT_TRUE(InRange(DottedVersion{0, 1}, VersionRange{"", "0.9.6"}));
  EXPECT_FALSE(InRange(DottedVersion{0, 9, 6}, VersionRange{"", "0.9.6"}));
}

std::vector<std::string> MatchedIds(const std::optional<DottedVersion>& runtime,
                                    const std::optional<DottedVersion>& driver) {
  std::vector<std::string> ids;
  for (const Incompatibility* row :
       MatchIncompatibilities(KnownIncompatibilities(), runtime, driver))
    ids.push_back(row->id);
  return ids;
}

TEST(KnownIncompatibilities, TheTableMatchesRuntimeAndDriverTogether) {
  const std::optional<DottedVersion> unknown;
  const struct {
    std::optional<DottedVersion> runtime, driver;
    std::vector<std::string> ids;
  } cases[] = {
      // A new runtime needs a new driver; the same runtime on 0.9.8 is fine.
      {DottedVersion{2, 3, 0}, DottedVersion{0, 9, 7}, {"model_v6_needs_driver_0_9_8"}},
      {DottedVersion{2, 3, 2}, DottedVersion{0, 9, 8}, {}},
      {DottedVersion{2, 2, 0}, DottedVersion{0, 9, 7}, {}},
      // The runtime rows need a known runtime; driver rows do not.
      {unknown, DottedVersion{0, 9, 7}, {}},
      {unknown,
       DottedVersion{0, 9, 3},
       {"driver_0_9_3_submit_failures", "driver_before_rk3576_core_masks"}},
      {DottedVersion{2, 3, 0},
       DottedVersion{0, 8, 3},
       {"model_v6_needs_driver_0_9_8", "driver_before_rk3576_core_masks"}},
      {DottedVersion{2, 3, 0}, unknown, {}},
      {unknown, unknown, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchedIds(c.runtime, c.driver), c.ids)
        << (c.runtime ? VersionText(*c.runtime) : "?") << " / "
        << (c.driver ? VersionText(*c.driver) : "?");
  }
}

TEST(KnownIncompatibilities, EveryRowIsCompleteAndWellFormed) {
  std::vector<std::string> ids;
  for (const Incompatibility& row : KnownIncompatibilities()) {
    SCOPED_TRACE(row.id);
    EXPECT_NE(row.status, Status::kOk);
    EXPECT_NE(std::string(row.problem), "");
    EXPECT_NE(std::string(row.advice), "");
    EXPECT_NE(std::string(row.source), "");
    for (const char* bound :
         {row.runtime.at_least, row.runtime.below, row.driver.at_least, row.driver.below}) {
      if (bound[0] != '\0') {
        EXPECT_TRUE(ParseDottedVersion(bound)) << bound;
      }
    }
    for (const std::string& id : ids) EXPECT_NE(id, row.id);
    ids.push_back(row.id);
  }
}

}  // namespace
}  // namespace rkdoctor
