// One row each of the built-in resolution, codec and model tables.
#pragma once

#include <string>

#include "media/video_types.h"

namespace tarnwick {

struct ResolutionProfile {
  std::string name;  // command-line key, lower case
  int width = 0;
  int height = 0;
  int mjpg_bitrate_bps = 0;
  int h264_bitrate_bps = 0;
  int h265_bitrate_bps = 0;
};

struct VideoCodecProfile {
  std::string name;  // command-line key: "mjpg", "h264" or "h265"
  velkari::InputCodec codec = velkari::InputCodec::kH264;  // the encoder's and decoder's selector
  std::string title;                                       // "MJPEG", "H.264", "H.265"
  // The column of the resolution table that holds its target bitrate.
  int ResolutionProfile::*bitrate_bps = &ResolutionProfile::h264_bitrate_bps;
};

struct InferenceModelProfile {
  std::string name;
  std::string file_name;  // compiled model file looked for in the model directories
};

// The target bitrate of `resolution` for a codec key, from the column of its
// row in VideoCodecFor (catalogue.h): every unknown key gets H.264's.
int BitrateForCodec(const ResolutionProfile& resolution, const std::string& codec_name);

}  // namespace tarnwick
