// The vendor build: the three SDK libraries are loaded here, at run time, so
// that the doctor starts and reports on a board where the loader cannot find
// them, which is where the benchmark stops with "error while loading shared
// libraries".
#include <utility>

#include "doctor/dynamic_library.h"
#include "doctor/platform_calls.h"
#include "platform/vendor_library_files.h"

namespace rkdoctor {
namespace {

struct Wanted {
  const char* name;
  void** slot;
};

// Loads the first of `load->names` and resolves every wanted symbol, each by
// the first of its spellings the library has. All or none: the slots stay
// null when a symbol is missing.
void Load(LibraryLoad* load, const std::vector<std::vector<Wanted>>& symbols) {
  DynamicLibrary library = DynamicLibrary::OpenFirst(load->names, &load->error);
  if (!library.loaded()) return;
  load->loaded_name = library.name();
  load->path = library.path();
  std::vector<std::pair<void**, void*>> found;
  for (const std::vector<Wanted>& spellings : symbols) {
    void* address = nullptr;
    for (const Wanted& wanted : spellings) {
      address = library.Symbol(wanted.name);
      if (address != nullptr) {
        found.emplace_back(wanted.slot, address);
        break;
      }
    }
    if (address == nullptr) {
      load->missing_symbol = spellings.front().name;
      return;
    }
  }
  for (auto& [slot, address] : found) *slot = address;
}

template <typename Function>
void** Slot(Function* pointer) {
  return reinterpret_cast<void**>(pointer);
}

// A library to load by the first of `names` that the loader finds.
LibraryLoad ToLoad(const char* id, const char* title, const rkplatform::VendorLibraryFiles& files) {
  LibraryLoad load;
  load.id = id;
  load.title = title;
  load.names = files.file_names;
  return load;
}

}  // namespace

PlatformAccess OpenPlatform() {
  PlatformAccess access;
  PlatformCalls& calls = access.calls;
  LibraryLoad mpp = ToLoad("mpp_library", "Media library (MPP)", rkplatform::MppLibraryFiles());
  Load(&mpp,
       {{{"mpp_create", Slot(&calls.mpp_create)}}, {{"mpp_destroy", Slot(&calls.mpp_destroy)}}});
  LibraryLoad rga =
      ToLoad("rga_library", "2D accelerator library (RGA)", rkplatform::RgaLibraryFiles());
  // Some librga builds export querystring with C++ linkage.
  Load(&rga, {{{"querystring", Slot(&calls.querystring)},
               {"_Z11querystringi", Slot(&calls.querystring)}}});
  LibraryLoad rknn =
      ToLoad("rknn_library", "NPU runtime library (RKNN)", rkplatform::RknnLibraryFiles());
  Load(&rknn, {{{"rknn_init", Slot(&calls.rknn_init)}},
               {{"rknn_query", Slot(&calls.rknn_query)}},
               {{"rknn_destroy", Slot(&calls.rknn_destroy)}}});
  access.libraries = {std::move(mpp), std::move(rga), std::move(rknn)};
  return access;
}

}  // namespace rkdoctor
