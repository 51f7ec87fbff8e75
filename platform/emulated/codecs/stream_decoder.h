// H.264 / H.265 elementary stream decoding with libavcodec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/emulated/codecs/picture.h"
#include "platform/emulated/codecs/video_encoder.h"

namespace rkemu::codecs {

struct StreamDecoderSettings {
  VideoCodec codec = VideoCodec::kH264;
  // true: bytes are arbitrary chunks of a stream, split into access units by
  // the libavcodec parser. false: each Put is one whole access unit.
  bool split_parse = true;
  int threads = 1;
};

struct DecodedPictureInfo {
  int width = 0;
  int height = 0;
  int64_t pts = 0;
  bool keyframe = false;
  bool corrupt = false;  // decoded with concealed errors
};

// Feed with Put / PutEndOfStream, drain with Receive. Decoding happens inside
// Receive, so its time is spent where the caller waits for a picture. The last
// received picture stays available to CopyTo until the next Receive or Reset.
// Not thread-safe.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;

  // Queues bytes (copied). `pts` is attached to the access unit(s) they make.
  // kInvalidArgument after end of stream (until Reset) or for null data with
  // a nonzero size. An empty Put is a no-op.
  virtual Status Put(const uint8_t* data, size_t size, int64_t pts) = 0;
  // Marks the end of the stream: the parser and the decoder are flushed so
  // the pictures they hold come out of Receive, followed by kEndOfStream.
  virtual Status PutEndOfStream() = 0;

  // Decodes until a picture is ready. kOk: `info` describes it. kNeedMoreInput:
  // every queued byte is consumed. kEndOfStream: drained after PutEndOfStream.
  // kCorruptData: an access unit was rejected by the decoder (it is dropped;
  // the next Receive carries on with the rest). kUnsupported: the picture's
  // format cannot be given as NV12 (10-bit, 4:2:2...).
  virtual Status Receive(DecodedPictureInfo* info) = 0;

  // Copies the last received picture into `target` as NV12. kOutputTooSmall
  // (nothing written) when it does not fit; kInvalidArgument without one.
  virtual Status CopyTo(const Nv12Target& target) = 0;

  // Drops queued bytes, pictures and decoder state; the stream can restart
  // (also after end of stream).
  virtual void Reset() = 0;

  const std::string& last_error() const { return last_error_; }

 protected:
  std::string last_error_;
};

std::unique_ptr<StreamDecoder> CreateStreamDecoder(const StreamDecoderSettings& settings,
                                                   std::string* error);

}  // namespace rkemu::codecs
