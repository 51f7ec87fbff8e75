// Which shared object this process loaded for a library, and its GNU build-id,
// read from the loader's own list of objects: the file that actually runs,
// not whatever a search path would find on disk.
#pragma once

#include <cstddef>
#include <string>

namespace rkplatform {

struct LoadedLibrary {
  std::string path;      // as the loader opened it
  std::string build_id;  // lower-case hex; empty when the object carries none
};

// The first loaded object whose file name (not its folder) starts with
// `file_prefix`, e.g. "librga.so" for /usr/lib/aarch64-linux-gnu/librga.so.2.
// False when no loaded object matches.
bool FindLoadedLibrary(const std::string& file_prefix, LoadedLibrary* found);

// The descriptor of the NT_GNU_BUILD_ID note (owner "GNU") among the notes of
// one PT_NOTE segment, as lower-case hex; empty when there is none or the notes
// are malformed. `alignment` is the segment's (4, or 8 for 8-byte notes).
std::string GnuBuildIdFromNotes(const unsigned char* notes, size_t size, size_t alignment);

}  // namespace rkplatform
