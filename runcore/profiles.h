// One row each of the built-in resolution, codec and model tables.
#pragma once

#include <string>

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
  std::string name;  // "mjpg", "h264" or "h265"
};

struct InferenceModelProfile {
  std::string name;
  std::string file_name;  // compiled model file looked for in the model directories
};

// The target bitrate of `resolution` for a codec: exact "mjpg" and "h265"
// pick their own column, every other name falls back to H.264.
int BitrateForCodec(const ResolutionProfile& resolution, const std::string& codec_name);

}  // namespace tarnwick
