// H.264 (libx264) and H.265 (libx265) encoders behind one interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/emulated/codecs/picture.h"

namespace rkemu::codecs {

enum class VideoCodec { kH264, kH265 };

enum class RateControl {
  kCbr,      // bps_target with a VBV capped at max(bps_max, bps_target)
  kVbr,      // bps_target on average, peaks up to bps_max
  kFixedQp,  // every frame at qp_init (I frames at qp_init minus qp_ip)
};

// Settings in the MPP encoder's own units. Fields at 0 or -1 mean "encoder's
// choice" where noted.
struct VideoEncoderSettings {
  int width = 0;
  int height = 0;
  int fps_num = 30;
  int fps_den = 1;
  int gop = 60;  // frames from one IDR to the next; 0 = only the first frame is IDR
  RateControl rate_control = RateControl::kCbr;
  int bps_target = 0;  // bits per second
  int bps_max = 0;     // 0: same as bps_target
  int bps_min = 0;     // accepted for completeness; the libraries have no floor
  int qp_init = -1;    // kFixedQp only; the rate-controlled modes choose their own start
  int qp_min = 0;      // 0 (both): library defaults
  int qp_max = 0;
  int qp_min_i = 0;  // I-frame bounds; the libraries take one range, so the
  int qp_max_i = 0;  // union of both ranges is used when these are set
  int qp_ip = 2;     // QP difference between P and I frames
  // H.264 profile_idc: 66 baseline, 77 main, 100 high. H.265 always encodes
  // the main profile (1); 2 (main 10) is refused, other values are ignored.
  int profile = 100;
  // H.264: level_idc as in the stream (31 = 3.1, 40, 41, 51, 62 ...).
  // H.265: general_level_idc, 30 x level (93 = 3.1, 120 = 4, 153 = 5.1).
  // 0: chosen by the library from size and rate.
  int level = 0;
  bool cabac = true;           // H.264 only; forced off by the baseline profile
  bool transform8x8 = true;    // H.264 only; needs the high profile
  bool repeat_headers = true;  // parameter sets in front of every IDR frame
  int threads = 2;             // x264: slice threads; x265: worker pool size
};

struct EncodedFrameInfo {
  bool keyframe = false;     // an IDR frame
  bool has_headers = false;  // parameter sets were written in front of it
  int64_t pts = 0;
};

// One encoder instance. Every Encode call gives exactly one compressed frame
// (no lookahead, no B-frames). Not thread-safe.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  // Encodes one picture of the configured size into `out` (replacing its
  // contents) as Annex B NAL units. H.264 reads the NV12 planes in place;
  // H.265 splits U,V into scratch planes first (x265 takes planar 4:2:0 only).
  // `force_idr` starts a new GOP with this frame. Errors: kInvalidArgument
  // (size differs, null planes), kOutputTooSmall (a fixed sink too small:
  // the frame is lost, the encoder stays usable), kCodecError.
  virtual Status Encode(const Nv12Source& picture, int64_t pts, bool force_idr, ByteSink* out,
                        EncodedFrameInfo* info) = 0;

  // The parameter sets (H.264 SPS+PPS, H.265 VPS+SPS+PPS) as Annex B.
  virtual Status Headers(ByteSink* out) = 0;

  virtual VideoCodec codec() const = 0;
  virtual const VideoEncoderSettings& settings() const = 0;
  const std::string& last_error() const { return last_error_; }

 protected:
  std::string last_error_;
};

// Opens an encoder; null with `error` filled (when given) on bad settings or
// a library refusal. Sizes must be even and positive, fps positive, gop not
// negative, bps_target > 0 unless kFixedQp. x265 also refuses a level too
// low for the picture size.
std::unique_ptr<VideoEncoder> CreateVideoEncoder(VideoCodec codec,
                                                 const VideoEncoderSettings& settings,
                                                 std::string* error);

}  // namespace rkemu::codecs
