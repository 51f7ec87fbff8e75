/*
 * Gives the codec libraries' versions as text, asking x265 and libavcodec at run time and using
 * header macros for the others.
 */
#include "platform/emulated/codecs/library_versions.h"

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>
#include <libyuv/version.h>
#include <x264.h>
#include <x264_config.h>
#include <x265.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/version.h>
}

// Two steps, so that the macro's value is turned into text, not its name.
#define RKEMU_TEXT_OF(token) #token
#define RKEMU_VALUE_TEXT(macro) RKEMU_TEXT_OF(macro)

namespace rkemu::codecs {

std::string JpegTurboVersion() { return RKEMU_VALUE_TEXT(LIBJPEG_TURBO_VERSION); }

std::string X264Version() { return X264_POINTVER; }

// A std::string must not be built from a null pointer.
std::string X265Version() { return x265_version_str != nullptr ? x265_version_str : ""; }

std::string AvcodecVersion() {
  // One integer holds all three parts: (3 << 16) | (2 << 8) | 1 reads back as 3.2.1.
  const unsigned version = avcodec_version();
  return std::to_string(AV_VERSION_MAJOR(version)) + "." +
         std::to_string(AV_VERSION_MINOR(version)) + "." +
         std::to_string(AV_VERSION_MICRO(version));
}

std::string YuvVersion() { return RKEMU_VALUE_TEXT(LIBYUV_VERSION); }

}  // namespace rkemu::codecs
