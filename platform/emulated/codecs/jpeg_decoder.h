// JPEG to NV12 with libjpeg-turbo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/emulated/codecs/picture.h"

namespace rkemu::codecs {

struct JpegInfo {
  int width = 0;
  int height = 0;
  int components = 0;   // 1 grey, 3 colour
  bool is_420 = false;  // YCbCr 2x2,1x1,1x1: decoded straight into NV12 without resampling
};

// Reads only the header. kCorruptData when `data` is not a JPEG header.
Status ProbeJpeg(const uint8_t* data, size_t size, JpegInfo* info);

// Not thread-safe; use one object per thread. Scratch rows are kept between
// pictures.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Decodes `data` into `target` as NV12 of the picture's own size (given
  // back in `info`, which may be null). 4:2:0 YCbCr streams go straight to
  // the planes; other samplings and grey pictures are converted (chroma
  // averaged down, grey gets neutral chroma).
  // Errors: kOutputTooSmall when the planes cannot hold the picture (checked
  // before any write; `info` is filled so the caller can reallocate);
  // kCorruptData for a damaged or truncated stream, including one libjpeg
  // would only warn about (the planes then hold a partial picture);
  // kUnsupported for colour spaces other than YCbCr/grey (CMYK...).
  Status Decode(const uint8_t* data, size_t size, const Nv12Target& target, JpegInfo* info);

  const std::string& last_error() const { return last_error_; }

  struct State;  // libjpeg state, opaque outside the engine

 private:
  std::unique_ptr<State> state_;
  std::string last_error_;
};

}  // namespace rkemu::codecs
