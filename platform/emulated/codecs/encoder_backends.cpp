#include "platform/emulated/codecs/encoder_backends.h"

#include <algorithm>
#include <cmath>

namespace rkemu::codecs::internal {

std::mutex& EncoderLibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

void MergedQpRange(const VideoEncoderSettings& settings, int* qp_min, int* qp_max) {
  int low = 0;
  for (int bound : {settings.qp_min, settings.qp_min_i}) {
    if (bound > 0) low = low == 0 ? bound : std::min(low, bound);
  }
  int high = 0;
  for (int bound : {settings.qp_max, settings.qp_max_i}) {
    if (bound > 0) high = std::max(high, bound);
  }
  *qp_min = std::clamp(low, 0, 51);
  *qp_max = high == 0 ? 51 : std::clamp(high, *qp_min, 51);
}

// Rounded, at least 1.
int ToKbps(int bits_per_second) { return std::max(1, (bits_per_second + 500) / 1000); }

}  // namespace

RateControlPlan PlanRateControl(const VideoEncoderSettings& s) {
  RateControlPlan plan;
  MergedQpRange(s, &plan.qp_min, &plan.qp_max);
  if (s.qp_ip > 0) plan.ip_factor = std::pow(2.0, s.qp_ip / 6.0);
  if (s.rate_control == RateControl::kFixedQp) {
    plan.fixed_qp = true;
    plan.qp = s.qp_init;
    return plan;
  }
  plan.bitrate_kbps = ToKbps(s.bps_target);
  plan.vbv_max_kbps = s.bps_max > s.bps_target ? ToKbps(s.bps_max) : plan.bitrate_kbps;
  // One second of buffer at the target keeps every second close to it, as a
  // hardware CBR loop does; VBR may spend a second's worth of peak.
  plan.vbv_buffer_kbps =
      s.rate_control == RateControl::kCbr ? plan.bitrate_kbps : plan.vbv_max_kbps;
  return plan;
}

bool PictureFits(const Nv12Source& picture, const VideoEncoderSettings& settings) {
  return picture.y != nullptr && picture.uv != nullptr && picture.width == settings.width &&
         picture.height == settings.height && picture.y_stride >= picture.width &&
         picture.uv_stride >= picture.width;
}

bool FailOpen(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

Status LibraryEncoder::Encode(const Nv12Source& picture, int64_t pts, bool force_idr, ByteSink* out,
                              EncodedFrameInfo* info) {
  last_error_.clear();
  if (out == nullptr || !PictureFits(picture, settings_)) {
    last_error_ = "picture does not match the encoder";
    return Status::kInvalidArgument;
  }
  out->Clear();
  nals_.clear();
  bool keyframe = false;
  if (!EncodeFrame(picture, frame_number_++, force_idr, &nals_, &keyframe)) {
    return Status::kCodecError;
  }
  const Status status = Deliver(false, "compressed frame larger than the output buffer", out);
  if (status != Status::kOk) return status;
  if (info != nullptr) {
    info->keyframe = keyframe;
    info->has_headers = false;
    for (const NalUnit& nal : nals_) info->has_headers = info->has_headers || nal.parameter_set;
    info->pts = pts;
  }
  return Status::kOk;
}

Status LibraryEncoder::Headers(ByteSink* out) {
  last_error_.clear();
  if (out == nullptr) return Status::kInvalidArgument;
  out->Clear();
  nals_.clear();
  if (!HeaderUnits(&nals_)) return Status::kCodecError;
  return Deliver(true, "parameter sets larger than the output buffer", out);
}

Status LibraryEncoder::Deliver(bool parameter_sets_only, const char* too_large, ByteSink* out) {
  for (const NalUnit& nal : nals_) {
    if (parameter_sets_only && !nal.parameter_set) continue;
    if (!out->Append(nal.data, nal.size)) {
      last_error_ = too_large;
      out->Clear();
      return Status::kOutputTooSmall;
    }
  }
  return Status::kOk;
}

}  // namespace rkemu::codecs::internal
