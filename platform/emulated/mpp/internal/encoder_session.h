// One encoder context: configuration check, the software engine behind it,
// and the packets waiting for encode_get_packet.
#pragma once

#include <deque>
#include <memory>

#include "platform/emulated/codecs/jpeg_encoder.h"
#include "platform/emulated/codecs/video_encoder.h"
#include "platform/emulated/fault/fault_effects.h"
#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/internal/config_store.h"
#include "platform/emulated/mpp/internal/objects.h"

namespace rkemu::mpp {

class EncoderSession {
 public:
  explicit EncoderSession(MppCodingType coding) : coding_(coding) {}
  ~EncoderSession();
  EncoderSession(const EncoderSession&) = delete;
  EncoderSession& operator=(const EncoderSession&) = delete;

  MPP_RET SetConfig(const ConfigStore& cfg);
  MPP_RET SetHeaderMode(RK_S32 mode);
  // Writes the parameter sets at the start of the packet's memory.
  MPP_RET GetHeaders(Packet* packet);
  // Encodes at once into the packet named by the frame's KEY_OUTPUT_PACKET
  // (or into a packet of our own) and queues the result.
  MPP_RET PutFrame(Frame* frame);
  MPP_RET GetPacket(int timeout_ms, MppPacket* packet);
  void Reset();

 private:
  struct Settings {
    int width = 0;
    int height = 0;
    int hor_stride = 0;
    int ver_stride = 0;
    int rc_mode = 1;
    int fps_num = 30;
    int fps_den = 1;
    int gop = 60;
    int bps_target = 0;
    int bps_max = 0;
    int bps_min = 0;
    int qp_init = -1;
    int qp_min = 10;
    int qp_max = 51;
    int qp_min_i = 10;
    int qp_max_i = 51;
    int qp_ip = 2;
    int jpeg_quality = 80;
    int profile = 100;
    int level = 0;
    bool cabac = true;
    bool transform8x8 = true;
  };
  struct Output {
    Packet* packet;
    bool ours;  // the caller takes our reference; otherwise it is the caller's own packet, held by
                // us too
  };

  bool IsJpeg() const { return coding_ == MPP_VIDEO_CodingMJPEG; }
  MPP_RET CheckSettings(const Settings& settings) const;
  codecs::VideoEncoderSettings EngineSettings() const;
  // Builds the video engine when none matches the settings and header mode.
  MPP_RET EnsureVideoEngine();
  MPP_RET Encode(const codecs::Nv12Source& picture, RK_S64 pts, uint8_t* room, size_t room_size,
                 size_t* written);
  void QueueOutput(Packet* packet, bool ours, bool split);
  void DropOutputs();

  const MppCodingType coding_;
  bool configured_ = false;
  Settings settings_;
  int header_mode_ = MPP_ENC_HEADER_MODE_DEFAULT;
  std::unique_ptr<codecs::VideoEncoder> video_;
  std::unique_ptr<codecs::JpegEncoder> jpeg_;
  std::deque<Output> outputs_;
  // Decided once, when the context is made, so that a test can pick the one.
  const bool hangs_ = ShouldFail(FaultPoint::kMppEncHang);
  LeakedMemory leaked_;
};

}  // namespace rkemu::mpp
