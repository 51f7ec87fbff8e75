// The doctor's run-time loading of a library by the first of several names,
// with a library this test's build makes (one known symbol, soname
// librkbench_doctor_probe.so.1, file librkbench_doctor_probe.so.1 beside its
// development name librkbench_doctor_probe.so).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doctor/dynamic_library.h"
#include "doctor/node_access.h"

namespace rkdoctor {
namespace {

const std::string kFolder = RKBENCH_DOCTOR_PROBE_DIR;

TEST(DynamicLibrary, LoadsTheFirstNameThatExistsAndFindsItsSymbol) {
  const struct {
    std::vector<std::string> names;
    std::string loaded;
  } cases[] = {
      {{kFolder + "/librkbench_doctor_probe.so.1"}, kFolder + "/librkbench_doctor_probe.so.1"},
      {{kFolder + "/libmissing.so.2", kFolder + "/librkbench_doctor_probe.so"},
       kFolder + "/librkbench_doctor_probe.so"},
  };
  for (const auto& c : cases) {
    std::string error = "left over";
    const DynamicLibrary library = DynamicLibrary::OpenFirst(c.names, &error);
    ASSERT_TRUE(library.loaded()) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(library.name(), c.loaded);
    EXPECT_NE(library.path().find("librkbench_doctor_probe.so"), std::string::npos)
        << library.path();
    auto* answer = reinterpret_cast<int (*)()>(library.Symbol("rkbench_doctor_probe_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library.Symbol("rkbench_doctor_probe_missing"), nullptr);
  }
}

TEST(DynamicLibrary, NoneFoundKeepsTheFirstNamesError) {
  std::string error;
  const DynamicLibrary library =
      DynamicLibrary::OpenFirst({"librkbench_no_such_library.so.2", "librkbench_other.so"}, &error);
  EXPECT_FALSE(library.loaded());
  EXPECT_NE(error.find("librkbench_no_such_library.so.2"), std::string::npos) << error;
  EXPECT_EQ(library.Symbol("anything"), nullptr);
  EXPECT_EQ(library.path(), "");

  const DynamicLibrary nothing = DynamicLibrary::OpenFirst({}, &error);
  EXPECT_FALSE(nothing.loaded());
  EXPECT_NE(error, "");
}

TEST(NodeAccess, ModeBitsDecideForOwnerGroupAndOthersAlike) {
  constexpr std::uint32_t kUser = 1000, kVideo = 44, kRoot = 0;
  const Identity user{kUser, kUser, {kVideo}};
  const Identity outsider{kUser, kUser, {}};
  const Identity root{kRoot, kRoot, {}};
  const struct {
    const char* name;
    boardstate::NodeStatus node;
    Identity who;
    NodeAccess expected;
  } cases[] = {
      {"group member", {false, 0660, kRoot, kVideo, true}, user, NodeAccess::kAllowed},
      {"not in the group", {false, 0660, kRoot, kVideo, false}, outsider, NodeAccess::kJoinGroup},
      {"open to all", {false, 0666, kRoot, kVideo, true}, outsider, NodeAccess::kAllowed},
      {"owner only", {false, 0600, kRoot, kRoot, false}, outsider, NodeAccess::kNeedsRule},
      {"read only for the group",
       {false, 0640, kRoot, kVideo, false},
       user,
       NodeAccess::kNeedsRule},
      // access(2) says no although the bits say yes: an ACL or a mount option.
      {"refused by the kernel", {false, 0660, kRoot, kVideo, false}, user, NodeAccess::kNeedsRule},
      // Root passes access(2) everywhere; the bits still show the setup.
      {"root owner", {false, 0600, kRoot, kRoot, true}, root, NodeAccess::kAllowed},
      {"root, mode 0", {false, 0000, kRoot, kRoot, true}, root, NodeAccess::kNeedsRule},
      {"owner without bits, group with",
       {false, 0060, kUser, kVideo, true},
       user,
       NodeAccess::kNeedsRule},
  };
  for (const auto& c : cases) EXPECT_EQ(JudgeAccess(c.node, c.who), c.expected) << c.name;
}

}  // namespace
}  // namespace rkdoctor
