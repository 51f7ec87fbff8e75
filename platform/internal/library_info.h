// Shared by the vendor and the emulated answer to PlatformLibraries(): each
// platform says which libraries it has and what versions they report; the
// loaded files and build-ids are looked up the same way for both.
#pragma once

#include <string>
#include <vector>

#include "platform/platform_libraries.h"

namespace rkplatform::internal {

struct LibrarySource {
  std::string name;
  std::string file_prefix;  // how its shared object's file name starts, e.g. "librga.so"
  std::string version;      // as the library reports it; empty when unknown
};

// One record per source, in the same order, with the loaded file and its
// build-id filled in where this process loaded one. Versions are trimmed of
// surrounding white space, so that a library's multi-line banner cannot break
// a one-line report.
std::vector<LibraryInfo> DescribeLibraries(const std::vector<LibrarySource>& sources,
                                           bool emulation);

}  // namespace rkplatform::internal
