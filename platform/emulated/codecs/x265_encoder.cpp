#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <libyuv/planar_functions.h>
#include <x265.h>

#include "platform/emulated/codecs/encoder_backends.h"

namespace rkemu::codecs::internal {
namespace {

constexpr int kNalVps = 32;
constexpr int kNalSps = 33;
constexpr int kNalPps = 34;
constexpr int kMain10Profile = 2;

bool IsParameterSet(uint32_t type) { return type == kNalVps || type == kNalSps || type == kNalPps; }

// Every worker of an x265 thread pool binds itself to a NUMA node and, where
// the kernel has no NUMA policy calls (qemu-user, many board kernels), prints
// an error line to stderr instead, which it cannot be told not to. The test
// is libnuma's own. Without it the encoder runs on the calling thread.
bool KernelHasNumaPolicy() {
  static const bool has = syscall(SYS_get_mempolicy, nullptr, nullptr, 0UL, nullptr, 0UL) == 0 ||
                          (errno != ENOSYS && errno != EPERM);
  return has;
}

void ApplyRateControl(const VideoEncoderSettings& s, x265_param* p) {
  const RateControlPlan plan = PlanRateControl(s);
  p->rc.qpMin = plan.qp_min;
  p->rc.qpMax = plan.qp_max;
  if (plan.ip_factor > 0) p->rc.ipFactor = plan.ip_factor;
  if (plan.fixed_qp) {
    p->rc.rateControlMode = X265_RC_CQP;
    p->rc.qp = plan.qp;
    return;
  }
  p->rc.rateControlMode = X265_RC_ABR;
  p->rc.bitrate = plan.bitrate_kbps;
  p->rc.vbvMaxBitrate = plan.vbv_max_kbps;
  p->rc.vbvBufferSize = plan.vbv_buffer_kbps;
}

struct FreeParam {
  void operator()(x265_param* param) const { x265_param_free(param); }
};

class X265Encoder final : public LibraryEncoder {
 public:
  explicit X265Encoder(const VideoEncoderSettings& settings)
      : LibraryEncoder(VideoCodec::kH265, settings) {}

  bool Open(std::string* error) {
    const VideoEncoderSettings& s = settings();
    if (s.profile == kMain10Profile) return FailOpen(error, "H.265 encodes the main profile only");
    param_.reset(x265_param_alloc());
    if (param_ == nullptr) return FailOpen(error, "x265_param_alloc failed");
    x265_param* p = param_.get();
    if (x265_param_default_preset(p, "ultrafast", "zerolatency") < 0)
      return FailOpen(error, "x265 preset refused");
    p->logLevel = X265_LOG_ERROR;
    p->sourceWidth = s.width;
    p->sourceHeight = s.height;
    p->internalCsp = X265_CSP_I420;
    p->internalBitDepth = 8;
    p->fpsNum = static_cast<uint32_t>(s.fps_num);
    p->fpsDenom = static_cast<uint32_t>(s.fps_den);
    p->keyframeMax = s.gop > 0 ? s.gop : -1;
    p->scenecutThreshold = 0;  // IDRs only where the GOP puts them
    p->bOpenGOP = 0;
    p->bframes = 0;
    p->bRepeatHeaders = s.repeat_headers ? 1 : 0;
    p->bAnnexB = 1;
    p->frameNumThreads = 1;
    const std::string pools =
        KernelHasNumaPolicy() ? std::to_string(s.threads > 0 ? s.threads : 1) : "none";
    if (x265_param_parse(p, "pools", pools.c_str()) != 0)
      return FailOpen(error, "x265 refused the thread pool");
    // general_level_idc is 30 x level; x265 takes 10 x level.
    if (s.level > 0) p->levelIdc = s.level / 3;
    ApplyRateControl(s, p);
    if (x265_param_apply_profile(p, "main") != 0)
      return FailOpen(error, "x265 refused the main profile");
    encoder_ = OpenInTurn<x265_encoder, x265_encoder_close>(x265_encoder_open, p);
    if (encoder_ == nullptr)
      return FailOpen(error, "x265_encoder_open failed (size, level or rate out of range)");
    const size_t chroma = static_cast<size_t>(s.width / 2) * static_cast<size_t>(s.height / 2);
    chroma_planes_.resize(2 * chroma);
    return true;
  }

 private:
  bool EncodeFrame(const Nv12Source& picture, int64_t frame_number, bool force_idr,
                   std::vector<NalUnit>* units, bool* keyframe) override {
    x265_picture input;
    x265_picture_init(param_.get(), &input);
    SplitChroma(picture);
    const int chroma_width = settings().width / 2;
    input.colorSpace = X265_CSP_I420;
    input.bitDepth = 8;
    input.planes[0] = const_cast<uint8_t*>(picture.y);
    input.planes[1] = chroma_planes_.data();
    input.planes[2] = chroma_planes_.data() + chroma_planes_.size() / 2;
    input.stride[0] = picture.y_stride;
    input.stride[1] = chroma_width;
    input.stride[2] = chroma_width;
    input.sliceType = force_idr ? X265_TYPE_IDR : X265_TYPE_AUTO;
    input.pts = frame_number;

    x265_nal* nals = nullptr;
    uint32_t nal_count = 0;
    x265_picture output;
    x265_picture_init(param_.get(), &output);
    int pictures = x265_encoder_encode(encoder_.get(), &nals, &nal_count, &input, &output);
    // Zero latency leaves nothing behind; a frame still held is drained now
    // so that every call gives its own frame.
    if (pictures == 0)
      pictures = x265_encoder_encode(encoder_.get(), &nals, &nal_count, nullptr, &output);
    if (pictures <= 0 || nal_count == 0) {
      last_error_ = "x265 gave no frame";
      return false;
    }
    AddUnits(nals, nal_count, units);
    *keyframe = output.sliceType == X265_TYPE_IDR;
    return true;
  }

  bool HeaderUnits(std::vector<NalUnit>* units) override {
    x265_nal* nals = nullptr;
    uint32_t nal_count = 0;
    if (x265_encoder_headers(encoder_.get(), &nals, &nal_count) < 0) {
      last_error_ = "x265_encoder_headers failed";
      return false;
    }
    AddUnits(nals, nal_count, units);
    return true;
  }

  static void AddUnits(const x265_nal* nals, uint32_t count, std::vector<NalUnit>* units) {
    for (uint32_t i = 0; i < count; ++i) {
      units->push_back({nals[i].payload, nals[i].sizeBytes, IsParameterSet(nals[i].type)});
    }
  }

  // x265 takes planar 4:2:0 only.
  void SplitChroma(const Nv12Source& picture) {
    const int chroma_width = settings().width / 2;
    uint8_t* u = chroma_planes_.data();
    uint8_t* v = u + chroma_planes_.size() / 2;
    libyuv::SplitUVPlane(picture.uv, picture.uv_stride, u, chroma_width, v, chroma_width,
                         chroma_width, settings().height / 2);
  }

  // Declared first, so that the encoder is closed before its parameters are freed.
  std::unique_ptr<x265_param, FreeParam> param_;
  EncoderHandle<x265_encoder, x265_encoder_close> encoder_;
  std::vector<uint8_t> chroma_planes_;
};

}  // namespace

std::unique_ptr<VideoEncoder> CreateX265Encoder(const VideoEncoderSettings& settings,
                                                std::string* error) {
  return OpenEncoder<X265Encoder>(settings, error);
}

}  // namespace rkemu::codecs::internal

#if defined(__SANITIZE_ADDRESS__)
// libx265 3.5 itself loses a few kilobytes per encoder (copied parameter
// strings, frame filter rows), even when opened and closed by the book. Those
// are not ours to fix and would fail every sanitizer run that encodes H.265.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}

// The suppression statistics would otherwise follow the program's own last
// line on standard error, which callers and tests read exactly.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif
