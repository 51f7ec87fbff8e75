// One decoder context. decode_put_packet only queues; the decoding work is
// done inside decode_get_frame, where the caller waits for pictures.
//
// Two ways out:
// - an MJPEG packet whose meta names an output frame is decoded straight into
//   that frame's buffer, and that same frame comes back (or, when the picture
//   does not fit that buffer, an info-change frame with the picture's size);
// - everything else (H.264, H.265, MJPEG without an output frame) becomes
//   pictures that are copied into buffers of the external group (or of an
//   internal one), announced first by an info-change frame whenever the
//   picture size changes.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "platform/emulated/codecs/jpeg_decoder.h"
#include "platform/emulated/codecs/stream_decoder.h"
#include "platform/emulated/fault/fault_effects.h"
#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/internal/buffer_group.h"
#include "platform/emulated/mpp/internal/config_store.h"
#include "platform/emulated/mpp/internal/objects.h"

namespace rkemu::mpp {

class DecoderSession {
 public:
  explicit DecoderSession(MppCodingType coding) : coding_(coding) {}
  ~DecoderSession();
  DecoderSession(const DecoderSession&) = delete;
  DecoderSession& operator=(const DecoderSession&) = delete;

  MPP_RET GetConfig(ConfigStore* cfg) const;
  MPP_RET SetConfig(const ConfigStore& cfg);
  MPP_RET SetExternalGroup(const std::shared_ptr<GroupState>& group);
  MPP_RET InfoChangeReady();
  MPP_RET PutPacket(Packet* packet);
  MPP_RET GetFrame(int timeout_ms, MppFrame* frame);
  void Reset();

  // Packets decode_put_packet takes before it answers MPP_ERR_BUFFER_FULL.
  static constexpr size_t kQueueDepth = 4;

 private:
  struct Input {
    Packet* packet;             // our reference
    Frame* target;              // our reference on the KEY_OUTPUT_FRAME frame, or null
    std::vector<uint8_t> copy;  // the bytes of packets over caller memory
    const uint8_t* bytes;
    size_t length;
    RK_S64 pts;
    bool eos;
  };
  struct Picture {
    std::vector<uint8_t> nv12;  // tight NV12; empty for a picture lost to an error
    int width = 0;
    int height = 0;
    RK_S64 pts = -1;
    bool error = false;
  };
  struct Ready {
    Frame* frame;
    bool ours;  // the caller takes our reference; otherwise it is the caller's own frame
  };

  bool IsJpeg() const { return coding_ == MPP_VIDEO_CodingMJPEG; }
  void DecodeNext();
  void DecodeIntoTarget(Input& input);
  // A picture larger than the output frame's buffer: an info change instead.
  void AnnounceLargerPicture(const Input& input, const codecs::JpegInfo& info);
  static void* LiveSource(const Input& input);
  void DecodeJpegPicture(const Input& input);
  void DecodeStream(const Input& input);
  bool EnsureStreamEngine();
  // The next frame for the caller, or null when it must wait.
  Frame* NextOutput();
  Frame* PictureFrame();
  static Frame* NewInfoChangeFrame(int width, int height);
  // Announces the picture's size, which the stream's pictures then take.
  Frame* InfoChangeFrame(const Picture& picture);
  std::shared_ptr<GroupState> OutputGroup() const;
  // `ours`: the frame is ours to change; otherwise it is the caller's own.
  Frame* ApplyOutputFaults(Frame* frame, bool ours);
  void ReleaseInput(Input& input);
  void DropEverything();

  const MppCodingType coding_;
  bool split_parse_ = false;
  std::unique_ptr<codecs::StreamDecoder> stream_;
  std::unique_ptr<codecs::JpegDecoder> jpeg_;
  std::deque<Input> inputs_;
  std::deque<Picture> pictures_;
  std::deque<Ready> ready_;
  std::shared_ptr<GroupState> external_group_;
  std::shared_ptr<GroupState> internal_group_;
  // Decided once, when the context is made, so that a test can pick the one.
  const bool hangs_ = ShouldFail(FaultPoint::kMppDecHang);
  LeakedMemory leaked_;
  // Geometry announced by the last info change.
  int width_ = 0;
  int height_ = 0;
  int hor_stride_ = 0;
  int ver_stride_ = 0;
  size_t buf_size_ = 0;
  bool awaiting_ready_ = false;
  bool eos_seen_ = false;     // the stream's eos packet has been decoded
  bool eos_pending_ = false;  // and its eos flag is still to be delivered
};

}  // namespace rkemu::mpp
