#include <cstdarg>
#include <cstdint>
#include <cstdio>

extern "C" {
#include <x264.h>
}

#include "platform/emulated/codecs/encoder_backends.h"

namespace rkemu::codecs::internal {
namespace {

const char* ProfileName(int profile_idc) {
  switch (profile_idc) {
    case 66:
      return "baseline";
    case 77:
      return "main";
    case 100:
      return "high";
    default:
      return nullptr;
  }
}

// x264 reports through a callback; only errors are kept, for last_error().
void KeepErrors(void* target, int level, const char* format, va_list args) {
  if (level > X264_LOG_ERROR || target == nullptr) return;
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  static_cast<std::string*>(target)->assign(text);
}

void ApplyRateControl(const VideoEncoderSettings& s, x264_param_t* p) {
  const RateControlPlan plan = PlanRateControl(s);
  p->rc.i_qp_min = plan.qp_min;
  p->rc.i_qp_max = plan.qp_max;
  if (plan.ip_factor > 0) p->rc.f_ip_factor = static_cast<float>(plan.ip_factor);
  if (plan.fixed_qp) {
    p->rc.i_rc_method = X264_RC_CQP;
    p->rc.i_qp_constant = plan.qp;
    return;
  }
  p->rc.i_rc_method = X264_RC_ABR;
  p->rc.i_bitrate = plan.bitrate_kbps;
  p->rc.i_vbv_max_bitrate = plan.vbv_max_kbps;
  p->rc.i_vbv_buffer_size = plan.vbv_buffer_kbps;
}

class X264Encoder final : public VideoEncoder {
 public:
  explicit X264Encoder(const VideoEncoderSettings& settings) : settings_(settings) {}
  ~X264Encoder() override {
    if (encoder_ == nullptr) return;
    std::lock_guard<std::mutex> lock(EncoderLibraryMutex());
    x264_encoder_close(encoder_);
  }

  bool Open(std::string* error) {
    x264_param_t p;
    if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0)
      return FailOpen(error, "x264 preset refused");
    const VideoEncoderSettings& s = settings_;
    p.pf_log = KeepErrors;
    p.p_log_private = &last_error_;
    p.i_log_level = X264_LOG_ERROR;
    p.i_threads = s.threads > 0 ? s.threads : 1;
    p.i_width = s.width;
    p.i_height = s.height;
    p.i_csp = X264_CSP_NV12;
    p.i_fps_num = static_cast<uint32_t>(s.fps_num);
    p.i_fps_den = static_cast<uint32_t>(s.fps_den);
    p.b_vfr_input = 0;
    p.i_keyint_max = s.gop > 0 ? s.gop : X264_KEYINT_MAX_INFINITE;
    p.i_keyint_min = p.i_keyint_max;
    p.i_scenecut_threshold = 0;  // IDRs only where the GOP puts them
    p.b_open_gop = 0;
    p.i_bframe = 0;
    p.b_repeat_headers = s.repeat_headers ? 1 : 0;
    p.b_annexb = 1;
    p.b_cabac = s.cabac ? 1 : 0;
    p.analyse.b_transform_8x8 = s.transform8x8 ? 1 : 0;
    if (s.level > 0) p.i_level_idc = s.level;
    ApplyRateControl(s, &p);
    const char* profile = ProfileName(s.profile);
    if (profile == nullptr) return FailOpen(error, "H.264 profile must be 66, 77 or 100");
    // Applied last so that a profile without CABAC or 8x8 transforms wins.
    if (x264_param_apply_profile(&p, profile) < 0)
      return FailOpen(error, "x264 refused the profile");
    {
      std::lock_guard<std::mutex> lock(EncoderLibraryMutex());
      encoder_ = x264_encoder_open(&p);
    }
    if (encoder_ == nullptr)
      return FailOpen(error, last_error_.empty() ? "x264_encoder_open failed" : last_error_);
    return true;
  }

  Status Encode(const Nv12Source& picture, int64_t pts, bool force_idr, ByteSink* out,
                EncodedFrameInfo* info) override {
    last_error_.clear();
    if (out == nullptr || !PictureFits(picture, settings_)) {
      last_error_ = "picture does not match the encoder";
      return Status::kInvalidArgument;
    }
    out->Clear();
    x264_picture_t input;
    x264_picture_init(&input);
    input.img.i_csp = X264_CSP_NV12;
    input.img.i_plane = 2;
    // x264 copies the planes into its own frame; they are only read.
    input.img.plane[0] = const_cast<uint8_t*>(picture.y);
    input.img.plane[1] = const_cast<uint8_t*>(picture.uv);
    input.img.i_stride[0] = picture.y_stride;
    input.img.i_stride[1] = picture.uv_stride;
    input.i_type = force_idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    input.i_pts = frame_number_++;

    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    x264_picture_t output;
    int size = x264_encoder_encode(encoder_, &nals, &nal_count, &input, &output);
    // Zero latency leaves nothing behind; should a frame still be held, it is
    // drained now so that every call gives its own frame.
    while (size == 0 && x264_encoder_delayed_frames(encoder_) > 0) {
      size = x264_encoder_encode(encoder_, &nals, &nal_count, nullptr, &output);
    }
    if (size <= 0) {
      if (last_error_.empty()) last_error_ = "x264 gave no frame";
      return Status::kCodecError;
    }
    // x264 guarantees the payloads of one call are contiguous.
    if (!out->Append(nals[0].p_payload, static_cast<size_t>(size))) {
      last_error_ = "compressed frame larger than the output buffer";
      out->Clear();
      return Status::kOutputTooSmall;
    }
    if (info != nullptr) {
      info->keyframe = output.b_keyframe != 0;
      info->has_headers = false;
      for (int i = 0; i < nal_count; ++i)
        info->has_headers = info->has_headers || nals[i].i_type == NAL_SPS;
      info->pts = pts;
    }
    return Status::kOk;
  }

  Status Headers(ByteSink* out) override {
    last_error_.clear();
    if (out == nullptr) return Status::kInvalidArgument;
    out->Clear();
    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    if (x264_encoder_headers(encoder_, &nals, &nal_count) < 0) {
      last_error_ = "x264_encoder_headers failed";
      return Status::kCodecError;
    }
    for (int i = 0; i < nal_count; ++i) {
      if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS) continue;
      if (!out->Append(nals[i].p_payload, static_cast<size_t>(nals[i].i_payload))) {
        last_error_ = "parameter sets larger than the output buffer";
        out->Clear();
        return Status::kOutputTooSmall;
      }
    }
    return Status::kOk;
  }

  VideoCodec codec() const override { return VideoCodec::kH264; }
  const VideoEncoderSettings& settings() const override { return settings_; }

 private:
  VideoEncoderSettings settings_;
  x264_t* encoder_ = nullptr;
  int64_t frame_number_ = 0;
};

}  // namespace

std::unique_ptr<VideoEncoder> CreateX264Encoder(const VideoEncoderSettings& settings,
                                                std::string* error) {
  auto encoder = std::make_unique<X264Encoder>(settings);
  if (!encoder->Open(error)) return nullptr;
  return encoder;
}

}  // namespace rkemu::codecs::internal
