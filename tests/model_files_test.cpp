#include "runcore/model_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

constexpr char kModel[] = "yolov8n_rk3576.rknn";

// Folders of a made-up tree: the folder given on the command line, the
// working directory's model/, and a prefix holding the program in bin/ with
// a build tree's model/ and an installed package's share folder.
constexpr char kGiven[] = "given";
constexpr char kWorking[] = "work/model";
constexpr char kBuildTree[] = "prefix/model";
constexpr char kPackage[] = "prefix/share/rk3576-bench/model";

void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

struct Tree {
  std::vector<std::string> files;    // folders holding the model file
  std::vector<std::string> folders;  // folders holding a folder of the model's name
  bool give_folder = true;
};

// The search from a fresh tree's work/ (it reads ./model), with the found
// path's tree written as "<tree>".
std::string SearchIn(const Tree& tree) {
  testsupport::TempDir root;
  for (const char* folder : {kGiven, kWorking, kBuildTree, kPackage, "prefix/bin"}) {
    MakeFolders(root / folder);
  }
  for (const std::string& folder : tree.files) std::ofstream(root / folder + "/" + kModel) << "m";
  for (const std::string& folder : tree.folders) MakeFolders(root / folder + "/" + kModel);

  char saved[4096];
  if (getcwd(saved, sizeof saved) == nullptr || chdir((root / "work").c_str()) != 0) {
    ADD_FAILURE() << "cannot enter " << root / "work";
    return "";
  }
  std::string found =
      FindModelFileFrom(tree.give_folder ? root / kGiven : "", kModel, root / "prefix/bin");
  EXPECT_EQ(chdir(saved), 0);
  if (found.compare(0, root.path().size(), root.path()) == 0) {
    found = "<tree>" + found.substr(root.path().size());
  }
  return found;
}

TEST(FindModelFile, TakesTheFirstFolderThatHoldsTheFile) {
  const std::string model = std::string("/") + kModel;
  const std::string given = std::string("<tree>/") + kGiven + model;
  const std::string build_tree = std::string("<tree>/prefix/bin/../model") + model;
  const std::string package = std::string("<tree>/prefix/bin/../share/rk3576-bench/model") + model;
  struct Case {
    Tree tree;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{kGiven, kWorking, kBuildTree, kPackage}, {}, true}, given},
      {{{kGiven, kWorking, kBuildTree, kPackage}, {}, false}, std::string("model") + model},
      {{{kBuildTree, kPackage}, {}, true}, build_tree},
      // An installed package: nothing beside the program but its share folder.
      {{{kPackage}, {}, true}, package},
      {{{kPackage}, {}, false}, package},
      // Only regular files count.
      {{{kPackage}, {kGiven, kWorking, kBuildTree}, true}, package},
      {{{}, {kPackage}, true}, ""},
      {{{}, {}, true}, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(SearchIn(cases[i].tree), cases[i].expected) << "case " << i;
  }
}

}  // namespace
}  // namespace tarnwick
