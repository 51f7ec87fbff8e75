// Constructors of the library-specific encoders, for CreateVideoEncoder.
#pragma once

#include <memory>
#include <string>

#include "platform/emulated/codecs/video_encoder.h"

namespace rkemu::codecs::internal {

std::unique_ptr<VideoEncoder> CreateX264Encoder(const VideoEncoderSettings& settings, std::string* error);
std::unique_ptr<VideoEncoder> CreateX265Encoder(const VideoEncoderSettings& settings, std::string* error);

// The QP range the libraries get: the union of the P and I ranges that are set.
void MergedQpRange(const VideoEncoderSettings& settings, int* qp_min, int* qp_max);

// Kilobits per second, rounded, at least 1.
int ToKbps(int bits_per_second);

}  // namespace rkemu::codecs::internal
