#include "platform/emulated/fault/fault_injection.h"

#include <gtest/gtest.h>

namespace rkemu {
namespace {

class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearFaults(); }
  void TearDown() override { ClearFaults(); }
};

std::string Pattern(const char* point, int calls) {
  std::string fired;
  for (int i = 0; i < calls; ++i) fired += ShouldFail(point) ? 'X' : '.';
  return fired;
}

TEST_F(FaultInjectionTest, ModesFireOnTheRightCalls) {
  EXPECT_EQ(Pattern("p", 3), "...");
  ArmFault("p", FaultMode::kOnce);
  EXPECT_EQ(Pattern("p", 4), "X...");
  ArmFault("p", FaultMode::kNth, 3);
  EXPECT_EQ(Pattern("p", 5), "..X..");
  ArmFault("p", FaultMode::kAlways);
  EXPECT_EQ(Pattern("p", 3), "XXX");
  EXPECT_EQ(FaultFireCount("p"), 3);
  EXPECT_EQ(Pattern("other", 2), "..");
}

TEST_F(FaultInjectionTest, ScopedFaultDisarmsOnExit) {
  {
    ScopedFault fault("p", FaultMode::kAlways);
    EXPECT_TRUE(ShouldFail("p"));
  }
  EXPECT_FALSE(ShouldFail("p"));
}

TEST_F(FaultInjectionTest, SpecSyntax) {
  struct Case {
    const char* text;
    bool ok;
    const char* pattern_of_a;
  };
  const Case cases[] = {
      {"a", true, "X..."},          {"a=once", true, "X..."}, {"a=always", true, "XXXX"},
      {"a=2", true, ".X.."},        {"b,a=4", true, "...X"},  {"", true, "...."},
      {"a=0", false, "...."},       {"a=x", false, "...."},   {"=always", false, "...."},
      {"a=always,b=-1", false, "...."},
  };
  for (const Case& c : cases) {
    ClearFaults();
    std::string error;
    EXPECT_EQ(ArmFaultsFromSpec(c.text, &error), c.ok) << c.text;
    EXPECT_EQ(error.empty(), c.ok) << c.text;
    EXPECT_EQ(Pattern("a", 4), c.pattern_of_a) << c.text;
  }
}

}  // namespace
}  // namespace rkemu
