/*
 * Checks how armed faults decide which calls fail. A fault is armed by its text name, while the
 * emulated call asks by FaultPoint, with an index where the point has one. What is armed is shared
 * by the whole process, and asking counts as a call, so the order and number of questions in each
 * test matter.
 */
#include "platform/emulated/fault/fault_injection.h"

#include <gtest/gtest.h>

namespace rkemu {
namespace {

// Clearing on both sides keeps tests independent of their order; TearDown also runs when an ASSERT
// has ended the test early.
class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearFaults(); }
  void TearDown() override { ClearFaults(); }
};

// Gives one character per call, X where the fault fired. Each character uses up a real call, so a
// second Pattern continues where the first stopped.
std::string Pattern(FaultPoint point, int calls) {
  std::string fired;
  for (int i = 0; i < calls; ++i) fired += ShouldFail(point) ? 'X' : '.';
  return fired;
}

TEST_F(FaultInjectionTest, ModesFireOnTheRightCalls) {
  const FaultPoint run = FaultPoint::kRknnRun;
  EXPECT_EQ(Pattern(run, 3), "...");
  ASSERT_TRUE(ArmFault("rknn.run", FaultMode::kOnce));
  EXPECT_EQ(Pattern(run, 4), "X...");
  // Calls are counted from the arming: seven were made before this line, and the fault still fires
  // on the third one after it.
  ASSERT_TRUE(ArmFault("rknn.run", FaultMode::kNth, 3));
  EXPECT_EQ(Pattern(run, 5), "..X..");
  ASSERT_TRUE(ArmFault("rknn.run", FaultMode::kAlways));
  EXPECT_EQ(Pattern(run, 3), "XXX");
  // Arming again restarts the count. The point has fired five times in this test, but only the
  // three since the last arming are reported.
  EXPECT_EQ(FaultFireCount("rknn.run"), 3);
  EXPECT_EQ(Pattern(FaultPoint::kRknnInit, 2), "..");
}

TEST_F(FaultInjectionTest, IndexedPointFiresForItsIndexOrAny) {
  ASSERT_TRUE(ArmFault("rknn.query.output_attr.2", FaultMode::kAlways));
  EXPECT_FALSE(ShouldFail(FaultPoint::kRknnQueryOutputAttr, 1));
  EXPECT_TRUE(ShouldFail(FaultPoint::kRknnQueryOutputAttr, 2));
  EXPECT_FALSE(ShouldFail(FaultPoint::kRknnQueryInputAttr, 2));
  ASSERT_TRUE(ArmFault("rknn.query.output_attr", FaultMode::kOnce));
  // Index 0 is not matched by the fault on index 2, so only the name without an index can make
  // this call fire.
  EXPECT_TRUE(ShouldFail(FaultPoint::kRknnQueryOutputAttr, 0));
  EXPECT_FALSE(ShouldFail(FaultPoint::kRknnQueryOutputAttr, 0));
  // The largest index that may be armed is one that a call can have.
  ASSERT_TRUE(ArmFault("rknn.query.output_attr.4294967295", FaultMode::kAlways));
  EXPECT_TRUE(ShouldFail(FaultPoint::kRknnQueryOutputAttr, 4294967295u));
}

TEST_F(FaultInjectionTest, SizedPointGivesTheKibibytesOfWhatFires) {
  const FaultPoint leak = FaultPoint::kMppEncLeak;
  EXPECT_EQ(FiredKibibytes(leak), 0u);
  // A sized point cannot be armed without its size.
  EXPECT_FALSE(ArmFault("mpp.enc.leak", FaultMode::kAlways));
  ASSERT_TRUE(ArmFault("mpp.enc.leak.2048", FaultMode::kAlways));
  ASSERT_TRUE(ArmFault("mpp.enc.leak.16", FaultMode::kNth, 2));
  EXPECT_EQ(FiredKibibytes(leak), 2048u);
  // Sizes of faults that fire on the same call add up: 2048 on every call plus 16 on the second
  // gives 2064.
  EXPECT_EQ(FiredKibibytes(leak), 2064u);
  EXPECT_EQ(FiredKibibytes(leak), 2048u);
  EXPECT_EQ(FiredKibibytes(FaultPoint::kMppDecLeak), 0u);
  EXPECT_EQ(FaultFireCount("mpp.enc.leak.16"), 1);
}

TEST_F(FaultInjectionTest, ScopedFaultDisarmsOnExit) {
  {
    ScopedFault fault("rga.improcess", FaultMode::kAlways);
    EXPECT_TRUE(ShouldFail(FaultPoint::kRgaImprocess));
  }
  EXPECT_FALSE(ShouldFail(FaultPoint::kRgaImprocess));
}

TEST_F(FaultInjectionTest, UnknownPointIsNeverArmed) {
  for (const char* name : {"rknn.rum", "RKNN.RUN", " rknn.run", "", "rknn.query.output_attr.x"}) {
    EXPECT_FALSE(ArmFault(name, FaultMode::kAlways)) << "'" << name << "'";
  }
  EXPECT_TRUE(ArmedFaults().empty());
}

TEST_F(FaultInjectionTest, ScopedFaultWithUnknownPointStopsTheTest) {
  // The statement runs in a child process, so the abort does not end this one. The text is a
  // regular expression, hence the escaped question mark.
  EXPECT_DEATH(ScopedFault("rknn.rum", FaultMode::kOnce),
               "Unknown fault point 'rknn.rum' in ScopedFault; did you mean rknn.run\\?");
}

TEST_F(FaultInjectionTest, SettingsArmOnlyWhenAllEntriesAreGood) {
  std::string error;
  ASSERT_TRUE(ArmFaultSettings("rknn.run=2,rga.wrap", &error)) << error;
  // The list comes back sorted by name, not in the order of the text.
  EXPECT_EQ(ArmedFaults(), (std::vector<std::string>{"rga.wrap", "rknn.run"}));
  ClearFaults();
  // The first entry is good by itself, but the misspelt second one must keep it from being armed.
  EXPECT_FALSE(ArmFaultSettings("rknn.run=2,rga.wrapp", &error));
  EXPECT_TRUE(ArmedFaults().empty());
}

}  // namespace
}  // namespace rkemu
