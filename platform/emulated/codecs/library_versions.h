// The versions of the codec libraries behind the engines, for the platform's
// list of libraries. A run-time answer where the library gives one; otherwise
// the version of the headers this build was compiled against, which the
// loader holds to the same build where the library encodes it in its symbols
// or soname.
#pragma once

#include <string>

namespace rkemu::codecs {

// LIBJPEG_TURBO_VERSION of jconfig.h (compiled against): libjpeg has no call
// that names its version.
std::string JpegTurboVersion();
// X264_POINTVER of x264_config.h (compiled against), e.g. "0.164.3095 baee400".
// The encoder's entry point is named after X264_BUILD, so the loaded library
// has the same build number.
std::string X264Version();
// x265_version_str of the loaded library.
std::string X265Version();
// avcodec_version() of the loaded library, as major.minor.micro.
std::string AvcodecVersion();
// LIBYUV_VERSION of libyuv/version.h (compiled against): libyuv has no call
// that names its version.
std::string YuvVersion();

}  // namespace rkemu::codecs
