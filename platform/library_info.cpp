/*
 * Builds the library records by combining what each source states with what FindLoadedLibrary
 * discovers in the running process.
 */
#include "platform/internal/library_info.h"

#include "platform/loaded_library.h"

namespace rkplatform::internal {
namespace {

// Text made only of white space becomes empty, the same as an unknown version; white space inside
// the text stays.
std::string Trimmed(const std::string& text) {
  static const char kSpace[] = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::vector<LibraryInfo> DescribeLibraries(const std::vector<LibrarySource>& sources,
                                           bool emulation) {
  std::vector<LibraryInfo> libraries;
  libraries.reserve(sources.size());
  for (const LibrarySource& source : sources) {
    LibraryInfo info;
    info.name = source.name;
    info.version = Trimmed(source.version);
    info.emulation = emulation;
    LoadedLibrary loaded;
    // A library that is not loaded still gets its record, with path and build_id left at their
    // defaults.
    if (FindLoadedLibrary(source.file_prefix, &loaded)) {
      info.path = loaded.path;
      info.build_id = loaded.build_id;
    }
    libraries.push_back(std::move(info));
  }
  return libraries;
}

}  // namespace rkplatform::internal
