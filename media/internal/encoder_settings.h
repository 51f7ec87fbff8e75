// Values the encoder derives from its open parameters for the platform's
// configuration keys. Every result fits the key's 32-bit field, however large
// the inputs, so a huge frame rate or bitrate can never overflow.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velkari {

inline int32_t SaturateToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Two seconds of pictures between intra frames.
inline int32_t GopFor(int32_t fps) { return SaturateToInt32(int64_t{fps} * 2); }

// Constant-bitrate window of 15/16 to 17/16 of the target, truncated.
inline int32_t BpsMaxFor(int32_t bitrate) {
  return SaturateToInt32((int64_t{bitrate} * 16 + bitrate) / 16);
}
inline int32_t BpsMinFor(int32_t bitrate) {
  return SaturateToInt32((int64_t{bitrate} * 16 - bitrate) / 16);
}

struct CodecLevels {
  int32_t h264;
  int32_t h265;  // 30 x level number
};

// Levels by luma sample rate (width x height x frame rate, at least 1 frame/s).
// The lowest H.265 tier is level 3.1 (93), the smallest that admits 720p30.
inline CodecLevels LevelsFor(int32_t width, int32_t height, int32_t fps) {
  struct Tier {
    int64_t max_luma_rate;
    CodecLevels levels;
  };
  static constexpr Tier kTiers[] = {
      {27648000, {31, 93}},
      {124416000, {42, 120}},
      {221184000, {50, 150}},
      {497664000, {52, 153}},
  };
  const int64_t rate = int64_t{width} * int64_t{height} * std::max<int64_t>(fps, 1);
  for (const Tier& tier : kTiers) {
    if (rate <= tier.max_luma_rate) return tier.levels;
  }
  return {62, 180};
}

}  // namespace velkari
