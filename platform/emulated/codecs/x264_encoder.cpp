#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

bool IsParameterSet(int type) { return type == NAL_SPS || type == NAL_PPS; }

class X264Encoder final : public LibraryEncoder {
 public:
  explicit X264Encoder(const VideoEncoderSettings& settings)
      : LibraryEncoder(VideoCodec::kH264, settings) {}

  bool Open(std::string* error) {
    x264_param_t p;
    if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0)
      return FailOpen(error, "x264 preset refused");
    const VideoEncoderSettings& s = settings();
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
    encoder_ = OpenInTurn<x264_t, x264_encoder_close>(x264_encoder_open, &p);
    if (encoder_ == nullptr)
      return FailOpen(error, last_error_.empty() ? "x264_encoder_open failed" : last_error_);
    return true;
  }

 private:
  bool EncodeFrame(const Nv12Source& picture, int64_t frame_number, bool force_idr,
                   std::vector<NalUnit>* units, bool* keyframe) override {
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
    input.i_pts = frame_number;

    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    x264_picture_t output;
    int size = x264_encoder_encode(encoder_.get(), &nals, &nal_count, &input, &output);
    // Zero latency leaves nothing behind; should a frame still be held, it is
    // drained now so that every call gives its own frame.
    while (size == 0 && x264_encoder_delayed_frames(encoder_.get()) > 0) {
      size = x264_encoder_encode(encoder_.get(), &nals, &nal_count, nullptr, &output);
    }
    if (size <= 0) {
      if (last_error_.empty()) last_error_ = "x264 gave no frame";
      return false;
    }
    AddUnits(nals, nal_count, units);
    *keyframe = output.b_keyframe != 0;
    return true;
  }

  bool HeaderUnits(std::vector<NalUnit>* units) override {
    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    if (x264_encoder_headers(encoder_.get(), &nals, &nal_count) < 0) {
      last_error_ = "x264_encoder_headers failed";
      return false;
    }
    AddUnits(nals, nal_count, units);
    return true;
  }

  static void AddUnits(const x264_nal_t* nals, int count, std::vector<NalUnit>* units) {
    for (int i = 0; i < count; ++i) {
      units->push_back({nals[i].p_payload, static_cast<size_t>(nals[i].i_payload),
                        IsParameterSet(nals[i].i_type)});
    }
  }

  EncoderHandle<x264_t, x264_encoder_close> encoder_;
};

}  // namespace

std::unique_ptr<VideoEncoder> CreateX264Encoder(const VideoEncoderSettings& settings,
                                                std::string* error) {
  return OpenEncoder<X264Encoder>(settings, error);
}

}  // namespace rkemu::codecs::internal
