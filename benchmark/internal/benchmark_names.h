// The names of a run's measurements, the same in the result file's entries,
// the samples taken after them and the throttling warning:
// "encode/<resolution>/<codec>", "decode/<resolution>/mjpg", "infer/<model>".
#pragma once

#include <string>

#include "benchmark/results.h"

namespace tarnwick {

inline std::string EncodeName(const ResolutionProfile& resolution, const VideoCodecProfile& codec) {
  return "encode/" + resolution.name + "/" + codec.name;
}

inline std::string DecodeName(const ResolutionProfile& resolution) {
  return "decode/" + resolution.name + "/mjpg";
}

inline std::string InferName(const std::string& model) { return "infer/" + model; }

}  // namespace tarnwick
