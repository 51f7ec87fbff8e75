// The emulated platform's libraries: the software codecs and converters that
// stand in for the board's media, NPU and 2D blocks. The emulation itself is
// linked into the program, so only these have files and versions of their own.
#include "platform/emulated/codecs/library_versions.h"
#include "platform/internal/library_info.h"
#include "platform/platform_libraries.h"

namespace rkplatform {

std::vector<LibraryInfo> PlatformLibraries() {
  namespace codecs = rkemu::codecs;
  return internal::DescribeLibraries({{"libjpeg-turbo", "libjpeg.so", codecs::JpegTurboVersion()},
                                      {"x264", "libx264.so", codecs::X264Version()},
                                      {"x265", "libx265.so", codecs::X265Version()},
                                      {"libavcodec", "libavcodec.so", codecs::AvcodecVersion()},
                                      {"libyuv", "libyuv.so", codecs::YuvVersion()}},
                                     true);
}

}  // namespace rkplatform
