// One hardware decoder instance that hands every good picture to a callback.
//
// MJPEG: the object owns the memory. Each packet is copied into a DRM buffer
// of its own and decoded into one output frame that the object allocated.
// H.264/H.265: the platform splits the stream itself, packets wrap the
// caller's bytes, and pictures land in an external DRM group that the object
// hands over at the first change of stream information.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/call_failure.h"
#include "media/video_types.h"
#include "platform/mpp.h"

namespace velkari {

class MppDecoder {
 public:
  MppDecoder() = default;
  ~MppDecoder();
  MppDecoder(const MppDecoder&) = delete;
  MppDecoder& operator=(const MppDecoder&) = delete;

  // An open decoder is closed first, so Open always starts from a clean state.
  bool Open(InputCodec codec, int32_t fps, int32_t width, int32_t height,
            const FrameCallback& callback);
  // Feeds one packet and delivers every picture that comes out for it. The
  // bytes need to stay valid only during the call.
  bool Decode(const uint8_t* data, size_t size, bool eos, uint64_t pts_ms);
  void Reset();
  void Close();

  MppCodingType ToMppCodingType(InputCodec codec) const;

  bool is_open() const { return ctx_ != nullptr; }

  // An MJPEG packet holds exactly one picture, yet by default Decode goes on
  // asking for more after it (up to 20 empty retrievals, 2 ms apart), which
  // holds every call for 40 ms and caps one decoder near 22 pictures a
  // second. A caller feeding live streams at a frame rate turns this on so
  // that Decode returns as soon as the packet's picture is out.
  void set_return_after_mjpeg_picture(bool on) { return_after_mjpeg_picture_ = on; }
  InputCodec codec() const { return codec_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  size_t output_size() const { return output_size_; }
  uint64_t packet_count() const { return packet_count_; }
  uint64_t frame_count() const { return frame_count_; }
  // The platform call behind the last failure of Open, Decode or its helpers
  // below and what it returned. Empty when that failure involved no platform
  // call (a decoder that is not open); cleared by Open.
  const osmerel::CallFailure& last_failure() const { return last_failure_; }

  // Helpers of Decode, public so that their buffer handling can be tested.
  bool SetupMjpegResources(size_t min_size);
  bool CreateInputPacket(const uint8_t* data, size_t size, bool eos, uint64_t pts,
                         MppPacket* out_packet);
  void RecycleMjpegInputPacket(MppFrame frame, MppPacket* packet_slot);

 private:
  // Logs `text` with the platform's result and keeps `cause`; false, for the
  // caller to return. FailOpen also closes what Open had made so far.
  bool Fail(const char* text, int ret, osmerel::CallFailure cause);
  bool FailOpen(const char* text, int ret, osmerel::CallFailure cause);
  struct DecodeState;
  enum class RetrieveResult { kEnded, kStoppedByLimit, kFailed };
  enum class FrameStep { kContinue, kStop, kFail };

  bool ConfigureSplitParse();
  bool SubmitPacket(DecodeState* state);
  RetrieveResult RetrieveFrames(DecodeState* state);
  FrameStep HandleInfoChange(MppFrame* frame, DecodeState* state);
  bool PrepareExternalGroup(size_t buf_size);
  FrameStep HandleDecodedFrame(MppFrame* frame, DecodeState* state);
  // The MJPEG input packet named in the frame's meta, now owned by the caller;
  // `packet_slot` is cleared when it holds that same packet.
  MppPacket TakeMjpegInputPacket(MppFrame frame, MppPacket* packet_slot);
  // Releases a frame unless it is the object's own output frame.
  void ReleaseFrame(MppFrame* frame);

  MppCtx ctx_ = nullptr;
  MppApi* mpi_ = nullptr;
  MppBufferGroup frame_group_ = nullptr;
  MppBufferGroup input_group_ = nullptr;
  MppFrame output_frame_ = nullptr;
  FrameCallback callback_;
  InputCodec codec_ = InputCodec::kMjpeg;
  bool use_external_group_ = false;
  bool return_after_mjpeg_picture_ = false;
  int32_t fps_ = 30;
  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t output_size_ = 0;
  uint64_t packet_count_ = 0;
  uint64_t frame_count_ = 0;
  osmerel::CallFailure last_failure_;
};

}  // namespace velkari
