// Baseline JPEG (YCbCr 4:2:0) from NV12 pictures with libjpeg-turbo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/emulated/codecs/picture.h"

namespace rkemu::codecs {

// One encoder keeps its libjpeg state and chroma scratch rows between
// pictures, so repeated encodes allocate nothing. Not thread-safe; use one
// object per thread.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Encodes `picture` at `quality` (1..100, the usual IJG scale; values
  // outside are clamped) into `out`, replacing what it held. The luma rows
  // are read in place; U,V are split row by row. Errors: kInvalidArgument for
  // a bad picture, kOutputTooSmall when a fixed sink cannot hold the whole
  // frame (its bytes are then meaningless but nothing past its capacity was
  // written), kCodecError for any other libjpeg failure. last_error() says more.
  Status Encode(const Nv12Source& picture, int quality, ByteSink* out);

  const std::string& last_error() const { return last_error_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string last_error_;
};

}  // namespace rkemu::codecs
