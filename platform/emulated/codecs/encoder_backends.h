// Constructors of the library-specific encoders, for CreateVideoEncoder, and
// the pieces of their setup that do not depend on the library.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/emulated/codecs/video_encoder.h"

namespace rkemu::codecs::internal {

std::unique_ptr<VideoEncoder> CreateX264Encoder(const VideoEncoderSettings& settings,
                                                std::string* error);
std::unique_ptr<VideoEncoder> CreateX265Encoder(const VideoEncoderSettings& settings,
                                                std::string* error);

// Opening and closing an encoder sets up or tears down process-wide state in
// both libraries without a lock of their own (x265's primitive table and CTU
// globals, x264's CABAC tables), so encoders on several threads take turns
// there; encoding itself needs no lock.
std::mutex& EncoderLibraryMutex();

// Rate and quantiser settings in the terms both libraries use.
struct RateControlPlan {
  // The libraries take one QP range: the union of the P and I ranges that are set.
  int qp_min = 0;
  int qp_max = 51;
  double ip_factor = 0;  // 0: the library's own
  bool fixed_qp = false;
  int qp = 0;  // fixed_qp only
  // Rate-controlled modes only, in kilobits per second.
  int bitrate_kbps = 0;
  int vbv_max_kbps = 0;
  int vbv_buffer_kbps = 0;
};

RateControlPlan PlanRateControl(const VideoEncoderSettings& settings);

// Whether Encode can take `picture` from an encoder opened with `settings`.
bool PictureFits(const Nv12Source& picture, const VideoEncoderSettings& settings);

// Fills `error` when given; returns false, for the early returns of Open.
bool FailOpen(std::string* error, const std::string& text);

}  // namespace rkemu::codecs::internal
