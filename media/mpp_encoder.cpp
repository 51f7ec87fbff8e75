#include "media/mpp_encoder.h"

#include <algorithm>
#include <utility>

#include "common/logger.h"
#include "media/buffer_sizes.h"
#include "media/internal/busy_wait.h"
#include "media/internal/coding_type.h"
#include "media/internal/encoder_settings.h"
#include "media/internal/log_error.h"

namespace velkari {
namespace {

// Rate-control modes of "rc:mode".
constexpr int32_t kRcModeConstantBitrate = 1;
constexpr int32_t kRcModeFixedQuality = 2;

// A key the platform does not take is reported but does not stop the set-up:
// platform versions differ in the keys they know.
void SetS32(MppEncCfg cfg, const char* key, int32_t value) {
  const MPP_RET ret = mpp_enc_cfg_set_s32(cfg, key, value);
  if (ret != MPP_OK) {
    osmerel::LogMessage(osmerel::Logger::kWarn, "APP", false).stream
        << "mpp_enc_cfg_set_s32(" << key << ") failed: " << ret << "\n";
  }
}

void SetU32(MppEncCfg cfg, const char* key, uint32_t value) {
  const MPP_RET ret = mpp_enc_cfg_set_u32(cfg, key, value);
  if (ret != MPP_OK) {
    osmerel::LogMessage(osmerel::Logger::kWarn, "APP", false).stream
        << "mpp_enc_cfg_set_u32(" << key << ") failed: " << ret << "\n";
  }
}

}  // namespace

MppEncoder::~MppEncoder() { Close(); }

bool MppEncoder::Fail(const char* text, int ret, osmerel::CallFailure cause) {
  LogError(text, ret);
  last_failure_ = std::move(cause);
  return false;
}

bool MppEncoder::FailOpen(const char* text, int ret, osmerel::CallFailure cause) {
  Fail(text, ret, std::move(cause));
  Close();
  return false;
}

MppCodingType MppEncoder::ToMppCodingType(InputCodec codec) const { return CodingTypeOf(codec); }

bool MppEncoder::Open(int32_t width, int32_t height, int32_t fps, int32_t bitrate,
                      InputCodec codec) {
  Close();
  last_failure_ = {};
  width_ = width;
  height_ = height;
  codec_ = codec;
  const int64_t hor = AlignUp(width, 16);
  const int64_t ver = AlignUp(height, 16);
  hor_stride_ = SaturateToInt32(hor);
  ver_stride_ = SaturateToInt32(ver);
  frame_size_ = static_cast<size_t>(std::max<int64_t>(Nv12FrameBufferBytes(hor, ver), 0));
  motion_size_ = static_cast<size_t>(std::max<int64_t>(ver / 16 * (AlignUp(hor, 64) / 64) * 16, 0));

  MPP_RET ret = mpp_buffer_group_get_internal(&buffer_group_, MPP_BUFFER_TYPE_DRM);
  if (ret != MPP_OK) {
    return FailOpen("mpp_buffer_group_get_internal failed: ", ret,
                    MppFailure("mpp_buffer_group_get_internal", ret));
  }
  ret = mpp_buffer_get(buffer_group_, &frame_buffer_, frame_size_);
  if (ret != MPP_OK) {
    return FailOpen("mpp_buffer_get(frame) failed: ", ret,
                    MppFailure("mpp_buffer_get", ret, "frame buffer"));
  }
  ret = mpp_buffer_get(buffer_group_, &packet_buffer_, frame_size_);
  if (ret != MPP_OK) {
    return FailOpen("mpp_buffer_get(packet) failed: ", ret,
                    MppFailure("mpp_buffer_get", ret, "packet buffer"));
  }
  if (NeedMotionBuffer()) {
    ret = mpp_buffer_get(buffer_group_, &motion_buffer_, motion_size_);
    if (ret != MPP_OK) {
      return FailOpen("mpp_buffer_get(motion) failed: ", ret,
                      MppFailure("mpp_buffer_get", ret, "motion buffer"));
    }
  }
  ret = mpp_create(&ctx_, &mpi_);
  if (ret != MPP_OK) {
    return FailOpen("mpp_create encoder failed: ", ret, MppFailure("mpp_create", ret));
  }
  // Block in encode_get_packet until the packet is complete.
  RK_S32 output_timeout = -1;
  mpi_->control(ctx_, MPP_SET_OUTPUT_TIMEOUT, &output_timeout);
  ret = mpp_init(ctx_, MPP_CTX_ENC, ToMppCodingType(codec_));
  if (ret != MPP_OK) {
    return FailOpen("mpp_init encoder failed: ", ret, MppFailure("mpp_init", ret));
  }
  if (!SetupConfig(fps, bitrate)) {
    Close();
    return false;
  }
  return true;
}

bool MppEncoder::SetupConfig(int32_t fps, int32_t bitrate) {
  MPP_RET ret = mpp_enc_cfg_init(&cfg_);
  if (ret != MPP_OK) {
    cfg_ = nullptr;
    return Fail("mpp_enc_cfg_init failed: ", ret, MppFailure("mpp_enc_cfg_init", ret));
  }
  SetS32(cfg_, "prep:width", width_);
  SetS32(cfg_, "prep:height", height_);
  SetS32(cfg_, "prep:hor_stride", hor_stride_);
  SetS32(cfg_, "prep:ver_stride", ver_stride_);
  SetS32(cfg_, "prep:format", MPP_FMT_YUV420SP);
  SetS32(cfg_, "codec:type", ToMppCodingType(codec_));

  if (codec_ == InputCodec::kMjpeg) {
    SetS32(cfg_, "rc:mode", kRcModeFixedQuality);
    SetS32(cfg_, "jpeg:q_factor", 80);
    SetS32(cfg_, "jpeg:qf_max", 90);
    SetS32(cfg_, "jpeg:qf_min", 70);
  } else {
    SetS32(cfg_, "rc:mode", kRcModeConstantBitrate);
    SetS32(cfg_, "rc:fps_in_flex", 0);
    SetS32(cfg_, "rc:fps_in_num", fps);
    SetS32(cfg_, "rc:fps_in_denorm", 1);
    SetS32(cfg_, "rc:fps_out_flex", 0);
    SetS32(cfg_, "rc:fps_out_num", fps);
    SetS32(cfg_, "rc:fps_out_denorm", 1);
    SetS32(cfg_, "rc:gop", GopFor(fps));
    SetS32(cfg_, "rc:bps_target", bitrate);
    SetS32(cfg_, "rc:bps_max", BpsMaxFor(bitrate));
    SetS32(cfg_, "rc:bps_min", BpsMinFor(bitrate));
    SetU32(cfg_, "rc:drop_mode", 0);
    SetS32(cfg_, "rc:qp_init", -1);
    SetS32(cfg_, "rc:qp_max", 51);
    SetS32(cfg_, "rc:qp_min", 10);
    SetS32(cfg_, "rc:qp_max_i", 51);
    SetS32(cfg_, "rc:qp_min_i", 10);
    SetS32(cfg_, "rc:qp_ip", 2);
  }

  const CodecLevels levels = LevelsFor(width_, height_, fps);
  if (codec_ == InputCodec::kH264) {
    SetS32(cfg_, "h264:profile", 100);
    SetS32(cfg_, "h264:level", levels.h264);
    SetS32(cfg_, "h264:cabac_en", 1);
    SetS32(cfg_, "h264:cabac_idc", 0);
    SetS32(cfg_, "h264:trans8x8", 1);
  } else if (codec_ == InputCodec::kH265) {
    SetS32(cfg_, "h265:level", levels.h265);
  }

  ret = mpi_->control(ctx_, MPP_ENC_SET_CFG, cfg_);
  if (ret != MPP_OK) {
    return Fail("MPP_ENC_SET_CFG failed: ", ret, MppFailure("mpi->control(MPP_ENC_SET_CFG)", ret));
  }
  if (codec_ != InputCodec::kMjpeg) {
    RK_S32 header_mode = MPP_ENC_HEADER_MODE_EACH_IDR;
    ret = mpi_->control(ctx_, MPP_ENC_SET_HEADER_MODE, &header_mode);
    if (ret != MPP_OK) {
      return Fail("MPP_ENC_SET_HEADER_MODE failed: ", ret,
                  MppFailure("mpi->control(MPP_ENC_SET_HEADER_MODE)", ret));
    }
  }
  return true;
}

bool MppEncoder::GetHeader(std::vector<uint8_t>* out) {
  if (out == nullptr) {
    last_failure_ = {};
    return false;
  }
  out->clear();
  if (codec_ == InputCodec::kMjpeg) return true;
  if (ctx_ == nullptr || mpi_ == nullptr || packet_buffer_ == nullptr) {
    last_failure_ = {};
    return false;
  }

  MppPacket packet = nullptr;
  MPP_RET ret = mpp_packet_init_with_buffer(&packet, packet_buffer_);
  if (ret != MPP_OK) {
    return Fail("mpp_packet_init_with_buffer failed: ", ret,
                MppFailure("mpp_packet_init_with_buffer", ret));
  }
  mpp_packet_set_length(packet, 0);
  ret = mpi_->control(ctx_, MPP_ENC_GET_HDR_SYNC, packet);
  if (ret != MPP_OK) {
    LogError("MPP_ENC_GET_HDR_SYNC failed: ", ret);
    last_failure_ = MppFailure("mpi->control(MPP_ENC_GET_HDR_SYNC)", ret);
    mpp_packet_deinit(&packet);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(mpp_packet_get_pos(packet));
  const size_t length = mpp_packet_get_length(packet);
  if (bytes != nullptr) out->assign(bytes, bytes + length);
  mpp_packet_deinit(&packet);
  if (out->empty()) {
    last_failure_ = MppFailure("mpi->control(MPP_ENC_GET_HDR_SYNC)", ret, "no header bytes");
    return false;
  }
  return true;
}

bool MppEncoder::EncodeCurrentFrame(uint64_t pts, std::vector<uint8_t>* out) {
  if (out == nullptr) {
    last_failure_ = {};
    return false;
  }
  out->clear();
  if (ctx_ == nullptr || mpi_ == nullptr || frame_buffer_ == nullptr) {
    last_failure_ = {};
    return false;
  }

  MppFrame frame = nullptr;
  MPP_RET ret = mpp_frame_init(&frame);
  if (ret != MPP_OK || frame == nullptr) {
    last_failure_ = MppFailure("mpp_frame_init", ret, ret == MPP_OK ? "no frame" : "");
    return false;
  }
  mpp_frame_set_width(frame, width_);
  mpp_frame_set_height(frame, height_);
  mpp_frame_set_hor_stride(frame, hor_stride_);
  mpp_frame_set_ver_stride(frame, ver_stride_);
  mpp_frame_set_fmt(frame, MPP_FMT_YUV420SP);
  mpp_frame_set_buffer(frame, frame_buffer_);
  mpp_frame_set_pts(frame, static_cast<RK_S64>(pts));

  MppPacket packet = nullptr;
  ret = mpp_packet_init_with_buffer(&packet, packet_buffer_);
  if (ret != MPP_OK) {
    LogError("mpp_packet_init_with_buffer failed: ", ret);
    last_failure_ = MppFailure("mpp_packet_init_with_buffer", ret);
    mpp_frame_deinit(&frame);
    return false;
  }
  mpp_packet_set_length(packet, 0);
  MppMeta meta = mpp_frame_get_meta(frame);
  mpp_meta_set_packet(meta, KEY_OUTPUT_PACKET, packet);
  if (NeedMotionBuffer()) mpp_meta_set_buffer(meta, KEY_MOTION_INFO, motion_buffer_);

  ret = mpi_->encode_put_frame(ctx_, frame);
  mpp_frame_deinit(&frame);
  if (ret != MPP_OK) {
    LogError("encode_put_frame failed: ", ret);
    last_failure_ = MppFailure("mpi->encode_put_frame", ret);
    mpp_packet_deinit(&packet);
    return false;
  }
  const bool whole = DrainPackets(&packet, out);
  if (!whole || packet != nullptr) {
    // What is left of this frame (partitions, or our own packet) is still
    // queued, in whichever order the platform returns them. Drop that queue
    // first, so that a later call never collects stale partitions as its frame
    // nor is handed a released packet.
    mpi_->reset(ctx_);
  }
  if (packet != nullptr) mpp_packet_deinit(&packet);
  if (!whole) return false;
  if (out->empty()) {
    last_failure_ = MppFailure("mpi->encode_get_packet", MPP_OK, "the frame's packet is empty");
    return false;
  }
  return true;
}

bool MppEncoder::DrainPackets(MppPacket* own_packet, std::vector<uint8_t>* out) {
  BusyWaitBound empty_answers;
  for (;;) {
    MppPacket packet = nullptr;
    const MPP_RET ret = mpi_->encode_get_packet(ctx_, &packet);
    if (ret != MPP_OK) {
      return Fail("encode_get_packet failed: ", ret, MppFailure("mpi->encode_get_packet", ret));
    }
    if (packet == nullptr) {
      if (empty_answers.Exceeded()) {
        LogError("encode_get_packet returned no packet for too long: ", MPP_ERR_TIMEOUT);
        // The platform answered success every time, only without a packet.
        last_failure_ = MppFailure("mpi->encode_get_packet", ret,
                                   "without a packet, " + RepeatedlyForTheBound());
        return false;
      }
      continue;
    }
    empty_answers.Reset();
    // The packet we named in the frame's meta comes back here; from now on it
    // is released by this loop only.
    if (packet == *own_packet) *own_packet = nullptr;
    const auto* bytes = static_cast<const uint8_t*>(mpp_packet_get_pos(packet));
    const size_t length = mpp_packet_get_length(packet);
    if (bytes != nullptr) out->insert(out->end(), bytes, bytes + length);
    const bool last = !mpp_packet_is_partition(packet) || mpp_packet_is_eoi(packet);
    mpp_packet_deinit(&packet);
    if (last) return true;
  }
}

int MppEncoder::input_fd() const {
  return frame_buffer_ != nullptr ? mpp_buffer_get_fd(frame_buffer_) : -1;
}

uint8_t* MppEncoder::input_addr() const {
  return frame_buffer_ != nullptr ? static_cast<uint8_t*>(mpp_buffer_get_ptr(frame_buffer_))
                                  : nullptr;
}

void MppEncoder::Close() {
  if (ctx_ != nullptr) mpp_destroy(ctx_);
  ctx_ = nullptr;
  mpi_ = nullptr;
  if (cfg_ != nullptr) mpp_enc_cfg_deinit(cfg_);
  cfg_ = nullptr;
  if (frame_buffer_ != nullptr) mpp_buffer_put(frame_buffer_);
  if (packet_buffer_ != nullptr) mpp_buffer_put(packet_buffer_);
  if (motion_buffer_ != nullptr) mpp_buffer_put(motion_buffer_);
  frame_buffer_ = nullptr;
  packet_buffer_ = nullptr;
  motion_buffer_ = nullptr;
  if (buffer_group_ != nullptr) mpp_buffer_group_put(buffer_group_);
  buffer_group_ = nullptr;
  codec_ = InputCodec::kH264;
  width_ = height_ = hor_stride_ = ver_stride_ = 0;
  frame_size_ = motion_size_ = 0;
}

}  // namespace velkari
