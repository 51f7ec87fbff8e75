// The platform libraries behind the seam, as each platform reports them: the
// vendor SDK's on a board, the software libraries of the emulation elsewhere.
// Callers learn names, versions and loaded files without knowing which
// platform they were built against.
#pragma once

#include <string>
#include <vector>

namespace rkplatform {

struct LibraryInfo {
  std::string name;     // vendor: "mpp", "rknn", "rga"; emulated: "libjpeg-turbo", "x264", "x265",
                        // "libavcodec", "libyuv"
  std::string version;  // empty when unknown
  std::string path;  // the shared object this process loaded for it; empty when linked statically
                     // or not found
  std::string build_id;    // its GNU build-id, lower-case hex; empty when none
  bool emulation = false;  // true on the emulated platform
};

// The platform libraries of this build, in the order above. Cheap enough to
// call once per run.
std::vector<LibraryInfo> PlatformLibraries();

// The NPU runtime and driver versions as rknn_query(RKNN_QUERY_SDK_VERSION)
// gives them on a loaded model context.
struct NpuVersions {
  std::string runtime;
  std::string driver;
};

}  // namespace rkplatform
