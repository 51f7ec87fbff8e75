// The emulated build: the emulation is linked into the program, so there is
// nothing to load; the calls go straight to it, and the libraries are reported
// as built in, with the software libraries the emulation runs on.
#include <string>

#include "doctor/platform_calls.h"
#include "platform/platform_libraries.h"

namespace rkdoctor {
namespace {

// "libjpeg-turbo 2.1.5, x264 164" for the named platform libraries.
std::string Versions(const std::vector<rkplatform::LibraryInfo>& libraries,
                     const std::vector<std::string>& names) {
  std::string text;
  for (const rkplatform::LibraryInfo& library : libraries) {
    bool wanted = false;
    for (const std::string& name : names) wanted = wanted || name == library.name;
    if (!wanted) continue;
    if (!text.empty()) text += ", ";
    text += library.name + (library.version.empty() ? "" : " " + library.version);
  }
  return text;
}

LibraryLoad BuiltIn(const char* id, const char* title, const std::string& description) {
  LibraryLoad load;
  load.id = id;
  load.title = title;
  load.built_in = true;
  load.description = description;
  return load;
}

}  // namespace

PlatformAccess OpenPlatform() {
  PlatformAccess access;
  access.calls.mpp_create = &::mpp_create;
  access.calls.mpp_destroy = &::mpp_destroy;
  access.calls.querystring = &::querystring;
  access.calls.rknn_init = &::rknn_init;
  access.calls.rknn_query = &::rknn_query;
  access.calls.rknn_destroy = &::rknn_destroy;
  const std::vector<rkplatform::LibraryInfo> libraries = rkplatform::PlatformLibraries();
  access.libraries = {
      BuiltIn("mpp_library", "Media library (MPP)",
              "built-in emulation on " +
                  Versions(libraries, {"libjpeg-turbo", "x264", "x265", "libavcodec"})),
      BuiltIn("rga_library", "2D accelerator library (RGA)",
              "built-in emulation on " + Versions(libraries, {"libyuv"})),
      BuiltIn("rknn_library", "NPU runtime library (RKNN)",
              "built-in emulation (synthetic YOLOv8 head)"),
  };
  return access;
}

}  // namespace rkdoctor
