// Mapping of the codec selector onto the platform's coding types and names.
#pragma once

#include "media/video_types.h"
#include "platform/mpp.h"

namespace velkari {

inline MppCodingType CodingTypeOf(InputCodec codec) {
  switch (codec) {
    case InputCodec::kMjpeg:
      return MPP_VIDEO_CodingMJPEG;
    case InputCodec::kH265:
      return MPP_VIDEO_CodingHEVC;
    case InputCodec::kH264:
      break;
  }
  return MPP_VIDEO_CodingAVC;
}

// Name used in the decoder's log records.
inline const char* CodecLogName(InputCodec codec) {
  switch (codec) {
    case InputCodec::kMjpeg:
      return "MJPEG";
    case InputCodec::kH265:
      return "H265";
    case InputCodec::kH264:
      break;
  }
  return "H264";
}

// Name used in the decoder's debug event data.
inline const char* CodecEventName(InputCodec codec) {
  switch (codec) {
    case InputCodec::kMjpeg:
      return "mjpeg";
    case InputCodec::kH265:
      return "h265";
    case InputCodec::kH264:
      break;
  }
  return "h264";
}

}  // namespace velkari
