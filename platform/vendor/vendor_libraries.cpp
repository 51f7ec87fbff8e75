// The board's SDK libraries. MPP and RGA report their versions through their
// own APIs; the NPU runtime reports its version only on a loaded model
// context, so the detector asks it there and this list leaves it empty.
#include <string>
#include <utility>

#include "platform/internal/library_info.h"
#include "platform/mpp.h"
#include "platform/platform_libraries.h"
#include "platform/rga.h"
#include "platform/vendor_library_files.h"

namespace rkplatform {
namespace {

// The version lives in the API table, which only a created context hands out.
std::string MppVersion() {
  MppCtx context = nullptr;
  MppApi* api = nullptr;
  std::string version;
  if (mpp_create(&context, &api) == MPP_OK && api != nullptr)
    version = std::to_string(api->version);
  if (context != nullptr) mpp_destroy(context);
  return version;
}

std::string RgaVersion() {
  const char* text = querystring(RGA_VERSION);
  return text != nullptr ? text : "";
}

internal::LibrarySource Source(const VendorLibraryFiles& files, std::string version) {
  return {files.name, files.file_prefix, std::move(version)};
}

}  // namespace

std::vector<LibraryInfo> PlatformLibraries() {
  return internal::DescribeLibraries(
      {Source(MppLibraryFiles(), MppVersion()), Source(RknnLibraryFiles(), ""),
       Source(RgaLibraryFiles(), RgaVersion())},
      false);
}

}  // namespace rkplatform
