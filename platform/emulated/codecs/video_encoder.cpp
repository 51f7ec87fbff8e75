#include "platform/emulated/codecs/video_encoder.h"

#include "platform/emulated/codecs/encoder_backends.h"

namespace rkemu::codecs {
namespace {

const char* CheckSettings(const VideoEncoderSettings& s) {
  if (s.width <= 0 || s.height <= 0 || s.width % 2 != 0 || s.height % 2 != 0) {
    return "picture size must be positive and even";
  }
  if (s.fps_num <= 0 || s.fps_den <= 0) return "frame rate must be positive";
  if (s.gop < 0) return "GOP length must not be negative";
  if (s.rate_control != RateControl::kFixedQp && s.bps_target <= 0)
    return "target bitrate must be positive";
  if (s.rate_control == RateControl::kFixedQp && (s.qp_init < 0 || s.qp_init > 51)) {
    return "fixed QP needs qp_init in 0..51";
  }
  if (s.qp_min < 0 || s.qp_max < 0 || s.qp_min > 51 || s.qp_max > 51 ||
      (s.qp_max > 0 && s.qp_min > s.qp_max)) {
    return "QP bounds must lie in 0..51 with min <= max";
  }
  if (s.threads < 0) return "thread count must not be negative";
  return nullptr;
}

}  // namespace

std::unique_ptr<VideoEncoder> CreateVideoEncoder(VideoCodec codec,
                                                 const VideoEncoderSettings& settings,
                                                 std::string* error) {
  if (const char* problem = CheckSettings(settings)) {
    if (error != nullptr) *error = problem;
    return nullptr;
  }
  return codec == VideoCodec::kH264 ? internal::CreateX264Encoder(settings, error)
                                    : internal::CreateX265Encoder(settings, error);
}

}  // namespace rkemu::codecs
