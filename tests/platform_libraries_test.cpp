// The emulated platform's answer to PlatformLibraries(), checked against what
// this process really loaded and against the emulated RGA's own version text.
#include "platform/platform_libraries.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "platform/rga.h"

namespace rkplatform {
namespace {

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "<major>.<minor>.<micro>", numbers only.
bool IsThreePartVersion(const std::string& text) {
  const size_t first = text.find('.');
  const size_t second = text.find('.', first + 1);
  return first != std::string::npos && second != std::string::npos &&
         IsNumber(text.substr(0, first)) && IsNumber(text.substr(first + 1, second - first - 1)) &&
         IsNumber(text.substr(second + 1));
}

// "<number>.<number>", then anything.
bool StartsWithNumbers(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  const size_t end = text.find_first_not_of("0123456789", dot + 1);
  return IsNumber(text.substr(0, dot)) && IsNumber(text.substr(dot + 1, end - dot - 1));
}

bool IsBuildIdHex(const std::string& id) {
  return id.size() == 40 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

const LibraryInfo* Named(const std::vector<LibraryInfo>& libraries, const std::string& name) {
  for (const LibraryInfo& library : libraries) {
    if (library.name == name) return &library;
  }
  return nullptr;
}

// This test, like the program, loads every one of them as a shared object
// (see its link options).
TEST(EmulatedPlatformLibraries, EachNamesItsVersionAndTheFileThatWasLoaded) {
  const struct {
    const char* name;
    const char* file_prefix;
    std::function<bool(const std::string&)> version_looks_right;
  } expected[] = {
      {"libjpeg-turbo", "libjpeg.so", IsThreePartVersion},
      {"x264", "libx264.so", StartsWithNumbers},  // "0.<build>.<revision> <commit>"
      {"x265", "libx265.so", StartsWithNumbers},  // "<major>.<minor>[+<commits>-<commit>]"
      {"libavcodec", "libavcodec.so", IsThreePartVersion},
      {"libyuv", "libyuv.so", IsNumber},
  };
  const std::vector<LibraryInfo> libraries = PlatformLibraries();
  ASSERT_EQ(libraries.size(), std::size(expected));
  for (size_t i = 0; i < libraries.size(); ++i) {
    const LibraryInfo& library = libraries[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(library.name, expected[i].name);
    EXPECT_TRUE(library.emulation);
    EXPECT_TRUE(expected[i].version_looks_right(library.version)) << library.version;
    ASSERT_FALSE(library.path.empty());
    EXPECT_EQ(library.path.front(), '/') << library.path;
    EXPECT_EQ(FileName(library.path).rfind(expected[i].file_prefix, 0), 0u) << library.path;
    EXPECT_TRUE(IsBuildIdHex(library.build_id)) << library.build_id;
  }
}

// The major version is part of libavcodec's soname, so a version decoded
// wrongly from avcodec_version() would disagree with the file that was loaded.
TEST(EmulatedPlatformLibraries, AvcodecVersionAgreesWithTheLoadedSoname) {
  const std::vector<LibraryInfo> libraries = PlatformLibraries();
  const LibraryInfo* avcodec = Named(libraries, "libavcodec");
  ASSERT_NE(avcodec, nullptr);
  const std::string major = avcodec->version.substr(0, avcodec->version.find('.'));
  EXPECT_EQ(FileName(avcodec->path), "libavcodec.so." + major);
}

TEST(EmulatedPlatformLibraries, RgaVersionNamesTheListedLibyuv) {
  const std::vector<LibraryInfo> libraries = PlatformLibraries();
  const LibraryInfo* yuv = Named(libraries, "libyuv");
  ASSERT_NE(yuv, nullptr);
  EXPECT_EQ(std::string(querystring(RGA_VERSION)), "emulated RGA on libyuv " + yuv->version);
}

}  // namespace
}  // namespace rkplatform
