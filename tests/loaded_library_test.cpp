#include "platform/loaded_library.h"

#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rkplatform {
namespace {

// A SHA-1 build-id in lower-case hex.
bool IsBuildIdHex(const std::string& id) {
  return id.size() == 40 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// ---- the loader's list ----

// A C++ test program certainly runs on the C and C++ runtimes, and Debian
// builds both with a SHA-1 build-id.
TEST(LoadedLibrary, FindsTheRuntimesThisTestRunsOn) {
  for (const std::string prefix : {"libstdc++.so", "libc.so"}) {
    SCOPED_TRACE(prefix);
    LoadedLibrary found;
    ASSERT_TRUE(FindLoadedLibrary(prefix, &found));
    EXPECT_EQ(found.path.front(), '/') << found.path;
    EXPECT_EQ(FileName(found.path).rfind(prefix, 0), 0u) << found.path;
    struct stat file {};
    EXPECT_EQ(stat(found.path.c_str(), &file), 0) << found.path;
    EXPECT_TRUE(IsBuildIdHex(found.build_id)) << found.build_id;
  }
}

TEST(LoadedLibrary, MatchesFileNamesOnlyAndForgetsEarlierAnswers) {
  LoadedLibrary found;
  ASSERT_TRUE(FindLoadedLibrary("libc.so", &found));
  // A made-up library, an empty prefix (which would match any object) and a
  // folder (never the start of a file name) all find nothing.
  for (const std::string prefix : {"librkbench-no-such-library.so", "", "/"}) {
    SCOPED_TRACE(prefix);
    EXPECT_FALSE(FindLoadedLibrary(prefix, &found));
    EXPECT_EQ(found.path, "");
    EXPECT_EQ(found.build_id, "");
  }
}

// ---- note parsing ----

// Appends one note as a linker lays it out with `alignment`.
void AppendNote(std::vector<unsigned char>* notes, const std::string& owner, uint32_t type,
                const std::vector<unsigned char>& desc, size_t alignment) {
  auto pad = [&] {
    while (notes->size() % alignment != 0) notes->push_back(0);
  };
  const uint32_t header[3] = {static_cast<uint32_t>(owner.size() + 1),
                              static_cast<uint32_t>(desc.size()), type};
  const auto* raw = reinterpret_cast<const unsigned char*>(header);
  notes->insert(notes->end(), raw, raw + sizeof header);
  notes->insert(notes->end(), owner.c_str(), owner.c_str() + owner.size() + 1);
  pad();
  notes->insert(notes->end(), desc.begin(), desc.end());
  pad();
}

const std::vector<unsigned char> kId = {0x00, 0x1f, 0xa0, 0xff, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc,
                                        0xde, 0xf0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const char kIdHex[] = "001fa0ff123456789abcdef00123456789abcdef";  // leading zeros kept

TEST(GnuBuildIdFromNotes, FindsTheBuildIdAmongOtherNotes) {
  const std::vector<unsigned char> abi_tag(16, 0x01);
  const std::vector<unsigned char> property(16, 0x02);
  const struct {
    const char* name;
    size_t alignment;
    std::function<void(std::vector<unsigned char>*)> before;
  } cases[] = {
      {"alone", 4, [](std::vector<unsigned char>*) {}},
      {"after the ABI tag", 4, [&](auto* n) { AppendNote(n, "GNU", NT_GNU_ABI_TAG, abi_tag, 4); }},
      {"after an owner name that needs padding", 4,
       [&](auto* n) {
         AppendNote(n, "Go", 4, {1, 2, 3}, 4);
       }},
      {"8-byte notes", 8, [&](auto* n) { AppendNote(n, "GNU", 5, property, 8); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> notes;
    c.before(&notes);
    AppendNote(&notes, "GNU", NT_GNU_BUILD_ID, kId, c.alignment);
    EXPECT_EQ(GnuBuildIdFromNotes(notes.data(), notes.size(), c.alignment), kIdHex);
  }
}

TEST(GnuBuildIdFromNotes, NoBuildIdInOtherOrMalformedNotes) {
  std::vector<unsigned char> other_owner;
  AppendNote(&other_owner, "GNX", NT_GNU_BUILD_ID, kId, 4);
  std::vector<unsigned char> other_type;
  AppendNote(&other_type, "GNU", NT_GNU_ABI_TAG, kId, 4);
  std::vector<unsigned char> truncated;
  AppendNote(&truncated, "GNU", NT_GNU_BUILD_ID, kId, 4);
  truncated.resize(truncated.size() - 1);
  std::vector<unsigned char> huge_name = other_type;
  huge_name[0] = huge_name[1] = huge_name[2] = huge_name[3] = 0xff;  // n_namesz near 4 GiB
  const struct {
    const char* name;
    std::vector<unsigned char> notes;
  } cases[] = {
      {"another owner", other_owner},
      {"another type", other_type},
      {"descriptor cut short", truncated},
      {"owner name past the end", huge_name},
      {"shorter than a header", std::vector<unsigned char>(11, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GnuBuildIdFromNotes(c.notes.data(), c.notes.size(), 4), "") << c.name;
  }
  EXPECT_EQ(GnuBuildIdFromNotes(nullptr, 64, 4), "");
}

}  // namespace
}  // namespace rkplatform
