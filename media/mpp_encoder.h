// One hardware encoder instance of fixed picture size and codec. The caller
// writes an NV12 picture straight into the encoder's dma-buf input buffer
// (with the encoder's strides) and encodes it synchronously.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/call_failure.h"
#include "media/video_types.h"
#include "platform/mpp.h"

namespace velkari {

class MppEncoder {
 public:
  MppEncoder() = default;
  ~MppEncoder();
  MppEncoder(const MppEncoder&) = delete;
  MppEncoder& operator=(const MppEncoder&) = delete;

  // An open encoder is closed first, so Open always starts from a clean state.
  bool Open(int32_t width, int32_t height, int32_t fps, int32_t bitrate, InputCodec codec);
  // Parameter sets of an H.264/H.265 stream; an empty vector for MJPEG.
  bool GetHeader(std::vector<uint8_t>* out);
  // Encodes the picture currently in the input buffer into `out`.
  bool EncodeCurrentFrame(uint64_t pts, std::vector<uint8_t>* out);
  void Close();

  int input_fd() const;
  uint8_t* input_addr() const;
  int32_t hor_stride() const { return hor_stride_; }
  int32_t ver_stride() const { return ver_stride_; }
  size_t frame_size() const { return frame_size_; }
  size_t motion_size() const { return motion_size_; }
  InputCodec codec() const { return codec_; }
  // The platform call behind the last failure of Open, GetHeader or
  // EncodeCurrentFrame and what it returned. Empty when that failure involved
  // no platform call (a null output, an encoder that is not open); cleared
  // by Open.
  const osmerel::CallFailure& last_failure() const { return last_failure_; }

  MppCodingType ToMppCodingType(InputCodec codec) const;
  bool NeedMotionBuffer() const { return codec_ != InputCodec::kMjpeg; }

 private:
  // Logs `text` with the platform's result and keeps `cause`; false, for the
  // caller to return. FailOpen also closes what Open had made so far.
  bool Fail(const char* text, int ret, osmerel::CallFailure cause);
  bool FailOpen(const char* text, int ret, osmerel::CallFailure cause);
  bool SetupConfig(int32_t fps, int32_t bitrate);
  // Collects the packet, or its partitions, of the frame just submitted;
  // false when the retrieval stopped before the frame's last packet.
  bool DrainPackets(MppPacket* own_packet, std::vector<uint8_t>* out);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t hor_stride_ = 0;
  int32_t ver_stride_ = 0;
  size_t frame_size_ = 0;
  size_t motion_size_ = 0;
  MppCtx ctx_ = nullptr;
  MppApi* mpi_ = nullptr;
  MppEncCfg cfg_ = nullptr;
  MppBufferGroup buffer_group_ = nullptr;
  MppBuffer frame_buffer_ = nullptr;
  MppBuffer packet_buffer_ = nullptr;
  MppBuffer motion_buffer_ = nullptr;
  InputCodec codec_ = InputCodec::kH264;
  osmerel::CallFailure last_failure_;
};

}  // namespace velkari
