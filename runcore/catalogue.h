// The built-in tables of resolutions, codecs and models, looked up by their
// command-line keys (lower case, exact).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media/video_types.h"
#include "runcore/profiles.h"

namespace tarnwick {

const std::vector<ResolutionProfile>& Resolutions();
const std::vector<VideoCodecProfile>& VideoCodecs();
const std::vector<InferenceModelProfile>& Models();

std::optional<ResolutionProfile> FindResolution(const std::string& key);
std::optional<InferenceModelProfile> FindModel(const std::string& key);
bool IsVideoCodecKey(const std::string& key);

// The row of a codec key: "mjpg", "h264" and "h265" their own, every other
// key H.264's.
const VideoCodecProfile& VideoCodecFor(const std::string& key);

// The encoder and decoder selector of a codec key, by VideoCodecFor.
velkari::InputCodec CodecForKey(const std::string& key);

}  // namespace tarnwick
