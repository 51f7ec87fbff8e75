#include "media/mpp_decoder.h"

#include <algorithm>
#include <utility>

#include "common/logger.h"
#include "media/internal/coding_type.h"
#include "media/internal/log_error.h"

namespace velkari {
namespace {

size_t AlignUp16(size_t value) { return (value + 15) / 16 * 16; }

// Room for the largest picture layout the MJPEG decoder may produce for this
// size (4 bytes per pixel covers every YUV layout it emits).
size_t MjpegOutputSize(int32_t width, int32_t height) {
  const size_t w = AlignUp16(static_cast<size_t>(std::max(width, 16)));
  const size_t h = AlignUp16(static_cast<size_t>(std::max(height, 16)));
  return w * h * 4;
}

}  // namespace

MppDecoder::~MppDecoder() { Close(); }

bool MppDecoder::Fail(const char* text, int ret, osmerel::CallFailure cause) {
  LogError(text, ret);
  last_failure_ = std::move(cause);
  return false;
}

bool MppDecoder::FailOpen(const char* text, int ret, osmerel::CallFailure cause) {
  Fail(text, ret, std::move(cause));
  Close();
  return false;
}

MppCodingType MppDecoder::ToMppCodingType(InputCodec codec) const { return CodingTypeOf(codec); }

bool MppDecoder::Open(InputCodec codec, int32_t fps, int32_t width, int32_t height,
                      const FrameCallback& callback) {
  Close();
  last_failure_ = {};
  codec_ = codec;
  fps_ = fps;
  width_ = width;
  height_ = height;
  callback_ = callback;
  use_external_group_ = codec != InputCodec::kMjpeg;
  packet_count_ = 0;
  frame_count_ = 0;

  MPP_RET ret = mpp_create(&ctx_, &mpi_);
  if (ret != MPP_OK) {
    return FailOpen("mpp_create failed: ", ret, MppFailure("mpp_create", ret));
  }
  ret = mpp_init(ctx_, MPP_CTX_DEC, ToMppCodingType(codec_));
  if (ret != MPP_OK) {
    return FailOpen("mpp_init decoder failed: ", ret, MppFailure("mpp_init", ret));
  }
  if (!ConfigureSplitParse() || !SetupMjpegResources(0)) {
    Close();
    return false;
  }
  osmerel::LogMessage(osmerel::Logger::kInfo, "APP", false).stream
      << "MPP decoder initialized, codec=" << CodecLogName(codec_)
      << ", split_parse=" << (use_external_group_ ? 1 : 0)
      << ", external_group=" << (use_external_group_ ? "on" : "off") << "\n";
  return true;
}

// The platform's stream splitter is wanted only for H.264/H.265, whose
// packets may hold several pictures or parts of one.
bool MppDecoder::ConfigureSplitParse() {
  MppDecCfg cfg = nullptr;
  const char* call = "mpp_dec_cfg_init";
  MPP_RET ret = mpp_dec_cfg_init(&cfg);
  if (ret == MPP_OK) {
    call = "mpi->control(MPP_DEC_GET_CFG)";
    ret = mpi_->control(ctx_, MPP_DEC_GET_CFG, cfg);
  }
  if (ret == MPP_OK) {
    call = "mpp_dec_cfg_set_u32(base:split_parse)";
    ret = mpp_dec_cfg_set_u32(cfg, "base:split_parse", use_external_group_ ? 1 : 0);
  }
  if (ret == MPP_OK) {
    call = "mpi->control(MPP_DEC_SET_CFG)";
    ret = mpi_->control(ctx_, MPP_DEC_SET_CFG, cfg);
  }
  if (cfg != nullptr) mpp_dec_cfg_deinit(cfg);
  if (ret != MPP_OK) {
    return Fail("Failed to configure decoder: ", ret, MppFailure(call, ret));
  }
  return true;
}

bool MppDecoder::SetupMjpegResources(size_t min_size) {
  if (codec_ != InputCodec::kMjpeg) return true;

  MPP_RET ret = MPP_OK;
  if (input_group_ == nullptr) {
    ret = mpp_buffer_group_get_internal(&input_group_, MPP_BUFFER_TYPE_DRM);
    if (ret != MPP_OK) {
      input_group_ = nullptr;
      return Fail("mpp_buffer_group_get_internal for MJPEG input failed: ", ret,
                  MppFailure("mpp_buffer_group_get_internal", ret, "MJPEG input group"));
    }
  }

  const size_t required = std::max(MjpegOutputSize(width_, height_), min_size);
  if (frame_group_ != nullptr && output_frame_ != nullptr) {
    if (output_size_ >= required) return true;
    mpp_frame_deinit(&output_frame_);
    output_frame_ = nullptr;
    output_size_ = 0;
    mpp_buffer_group_clear(frame_group_);
  } else if (frame_group_ == nullptr) {
    ret = mpp_buffer_group_get_internal(&frame_group_, MPP_BUFFER_TYPE_DRM);
    if (ret != MPP_OK) {
      frame_group_ = nullptr;
      return Fail("mpp_buffer_group_get_internal for MJPEG frame failed: ", ret,
                  MppFailure("mpp_buffer_group_get_internal", ret, "MJPEG frame group"));
    }
  }

  ret = mpp_buffer_group_limit_config(frame_group_, required, 4);
  if (ret != MPP_OK) {
    return Fail("mpp_buffer_group_limit_config for MJPEG failed: ", ret,
                MppFailure("mpp_buffer_group_limit_config", ret, "MJPEG frame group"));
  }
  MppBuffer buffer = nullptr;
  ret = mpp_buffer_get(frame_group_, &buffer, required);
  if (ret != MPP_OK) {
    return Fail("mpp_buffer_get for MJPEG output failed: ", ret,
                MppFailure("mpp_buffer_get", ret, "MJPEG output buffer"));
  }
  ret = mpp_frame_init(&output_frame_);
  if (ret != MPP_OK) {
    output_frame_ = nullptr;
    LogError("mpp_frame_init for MJPEG output failed: ", ret);
    last_failure_ = MppFailure("mpp_frame_init", ret, "MJPEG output frame");
    mpp_buffer_put(buffer);
    return false;
  }
  mpp_frame_set_buffer(output_frame_, buffer);
  // The frame holds its own reference to the buffer from here on.
  mpp_buffer_put(buffer);
  output_size_ = required;
  return true;
}

bool MppDecoder::CreateInputPacket(const uint8_t* data, size_t size, bool eos, uint64_t pts,
                                   MppPacket* out_packet) {
  if (out_packet == nullptr) {
    last_failure_ = {};
    return false;
  }
  *out_packet = nullptr;
  MppPacket packet = nullptr;
  MPP_RET ret = MPP_OK;

  if (codec_ != InputCodec::kMjpeg) {
    ret = mpp_packet_init(&packet, const_cast<uint8_t*>(data), size);
    if (ret != MPP_OK) {
      return Fail("mpp_packet_init failed: ", ret, MppFailure("mpp_packet_init", ret));
    }
    mpp_packet_set_pos(packet, const_cast<uint8_t*>(data));
    mpp_packet_set_length(packet, size);
    mpp_packet_set_pts(packet, static_cast<RK_S64>(pts));
    if (eos) mpp_packet_set_eos(packet);
    *out_packet = packet;
    return true;
  }

  if (!SetupMjpegResources(0)) return false;
  MppBuffer buffer = nullptr;
  ret = mpp_buffer_get(input_group_, &buffer, size);
  if (ret != MPP_OK) {
    return Fail("mpp_buffer_get for MJPEG input failed: ", ret,
                MppFailure("mpp_buffer_get", ret, "MJPEG input buffer"));
  }
  ret = mpp_buffer_write(buffer, 0, const_cast<uint8_t*>(data), size);
  if (ret != MPP_OK) {
    LogError("mpp_buffer_write for MJPEG input failed: ", ret);
    last_failure_ = MppFailure("mpp_buffer_write", ret, "MJPEG input buffer");
    mpp_buffer_put(buffer);
    return false;
  }
  ret = mpp_packet_init_with_buffer(&packet, buffer);
  // The packet holds its own reference to the buffer when it was made.
  mpp_buffer_put(buffer);
  if (ret != MPP_OK) {
    return Fail("mpp_packet_init_with_buffer failed: ", ret,
                MppFailure("mpp_packet_init_with_buffer", ret));
  }
  mpp_packet_set_length(packet, size);
  mpp_packet_set_pts(packet, static_cast<RK_S64>(pts));
  if (eos) mpp_packet_set_eos(packet);
  MppMeta meta = mpp_packet_get_meta(packet);
  if (meta == nullptr) {
    osmerel::LogMessage(osmerel::Logger::kError, "APP", false).stream
        << "Failed to get MJPEG packet metadata\n";
    last_failure_ = {"mpp_packet_get_meta", 0, "", "no meta data"};
    mpp_packet_deinit(&packet);
    return false;
  }
  ret = mpp_meta_set_frame(meta, KEY_OUTPUT_FRAME, output_frame_);
  if (ret != MPP_OK) {
    LogError("mpp_meta_set_frame(KEY_OUTPUT_FRAME) failed: ", ret);
    last_failure_ = MppFailure("mpp_meta_set_frame(KEY_OUTPUT_FRAME)", ret);
    mpp_packet_deinit(&packet);
    return false;
  }
  *out_packet = packet;
  return true;
}

MppPacket MppDecoder::TakeMjpegInputPacket(MppFrame frame, MppPacket* packet_slot) {
  if (codec_ != InputCodec::kMjpeg || frame == nullptr) return nullptr;
  MppMeta meta = mpp_frame_get_meta(frame);
  if (meta == nullptr) return nullptr;
  MppPacket input = nullptr;
  if (mpp_meta_get_packet(meta, KEY_INPUT_PACKET, &input) != MPP_OK) return nullptr;
  if (input != nullptr && packet_slot != nullptr && *packet_slot == input) *packet_slot = nullptr;
  return input;
}

void MppDecoder::RecycleMjpegInputPacket(MppFrame frame, MppPacket* packet_slot) {
  MppPacket input = TakeMjpegInputPacket(frame, packet_slot);
  if (input != nullptr) mpp_packet_deinit(&input);
}

void MppDecoder::ReleaseFrame(MppFrame* frame) {
  if (*frame != nullptr && *frame != output_frame_) mpp_frame_deinit(frame);
  *frame = nullptr;
}

void MppDecoder::Reset() {
  if (ctx_ != nullptr && mpi_ != nullptr) mpi_->reset(ctx_);
}

void MppDecoder::Close() {
  if (output_frame_ != nullptr) mpp_frame_deinit(&output_frame_);
  output_frame_ = nullptr;
  output_size_ = 0;
  if (ctx_ != nullptr) {
    if (mpi_ != nullptr) mpi_->reset(ctx_);
    mpp_destroy(ctx_);
  }
  ctx_ = nullptr;
  mpi_ = nullptr;
  if (frame_group_ != nullptr) {
    mpp_buffer_group_clear(frame_group_);
    mpp_buffer_group_put(frame_group_);
    frame_group_ = nullptr;
  }
  if (input_group_ != nullptr) {
    mpp_buffer_group_clear(input_group_);
    mpp_buffer_group_put(input_group_);
    input_group_ = nullptr;
  }
}

}  // namespace velkari
