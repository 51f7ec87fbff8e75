// Constructors of the library-specific encoders, for CreateVideoEncoder, and
// what they share: the pieces of their setup that do not depend on the
// library, and LibraryEncoder, the sequence around every library call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/emulated/codecs/video_encoder.h"

namespace rkemu::codecs::internal {

std::unique_ptr<VideoEncoder> CreateX264Encoder(const VideoEncoderSettings& settings,
                                                std::string* error);
std::unique_ptr<VideoEncoder> CreateX265Encoder(const VideoEncoderSettings& settings,
                                                std::string* error);

// Opening and closing an encoder sets up or tears down process-wide state in
// both libraries without a lock of their own (x265's primitive table and CTU
// globals, x264's CABAC tables), so encoders on several threads take turns
// there; encoding itself needs no lock.
std::mutex& EncoderLibraryMutex();

// A library's encoder handle, closed in turn with other encoders.
template <typename Handle, void (*Close)(Handle*)>
struct CloseInTurn {
  void operator()(Handle* handle) const {
    std::lock_guard<std::mutex> lock(EncoderLibraryMutex());
    Close(handle);
  }
};
template <typename Handle, void (*Close)(Handle*)>
using EncoderHandle = std::unique_ptr<Handle, CloseInTurn<Handle, Close>>;

// Opens a library's encoder in turn with other encoders; null when the
// library refuses.
template <typename Handle, void (*Close)(Handle*), typename Params>
EncoderHandle<Handle, Close> OpenInTurn(Handle* (*open)(Params*), Params* params) {
  std::lock_guard<std::mutex> lock(EncoderLibraryMutex());
  return EncoderHandle<Handle, Close>(open(params));
}

// Rate and quantiser settings in the terms both libraries use.
struct RateControlPlan {
  // The libraries take one QP range: the union of the P and I ranges that are set.
  int qp_min = 0;
  int qp_max = 51;
  double ip_factor = 0;  // 0: the library's own
  bool fixed_qp = false;
  int qp = 0;  // fixed_qp only
  // Rate-controlled modes only, in kilobits per second.
  int bitrate_kbps = 0;
  int vbv_max_kbps = 0;
  int vbv_buffer_kbps = 0;
};

RateControlPlan PlanRateControl(const VideoEncoderSettings& settings);

// Whether Encode can take `picture` from an encoder opened with `settings`.
bool PictureFits(const Nv12Source& picture, const VideoEncoderSettings& settings);

// Fills `error` when given; returns false, for the early returns of Open.
bool FailOpen(std::string* error, const std::string& text);

// One NAL unit in the library's memory, valid until its next call.
struct NalUnit {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool parameter_set = false;  // VPS, SPS or PPS
};

// The part of Encode and Headers that is the same for both libraries: the
// argument checks, the sink and its overflow, the frame numbers the library
// sees, and the frame info. A library's encoder supplies only its calls.
class LibraryEncoder : public VideoEncoder {
 public:
  Status Encode(const Nv12Source& picture, int64_t pts, bool force_idr, ByteSink* out,
                EncodedFrameInfo* info) final;
  Status Headers(ByteSink* out) final;

  VideoCodec codec() const final { return codec_; }
  const VideoEncoderSettings& settings() const final { return settings_; }

 protected:
  LibraryEncoder(VideoCodec codec, const VideoEncoderSettings& settings)
      : codec_(codec), settings_(settings) {}

  // Encodes `picture`, which fits the settings, as the library's frame
  // `frame_number` and appends its units to `nals`; false, with last_error_
  // set, when the library gives no frame.
  virtual bool EncodeFrame(const Nv12Source& picture, int64_t frame_number, bool force_idr,
                           std::vector<NalUnit>* nals, bool* keyframe) = 0;
  // Appends the library's header units to `nals`; false, with last_error_
  // set, when it refuses.
  virtual bool HeaderUnits(std::vector<NalUnit>* nals) = 0;

 private:
  // Appends the units to `out` (all of them, or only the parameter sets);
  // on overflow clears it and sets last_error_ to `too_large`.
  Status Deliver(bool parameter_sets_only, const char* too_large, ByteSink* out);

  const VideoCodec codec_;
  const VideoEncoderSettings settings_;
  int64_t frame_number_ = 0;
  std::vector<NalUnit> nals_;  // kept, so that encoding allocates nothing
};

// An `Encoder` built from the settings and opened, or null with `error`
// filled (when given) by its Open.
template <typename Encoder>
std::unique_ptr<VideoEncoder> OpenEncoder(const VideoEncoderSettings& settings,
                                          std::string* error) {
  auto encoder = std::make_unique<Encoder>(settings);
  if (!encoder->Open(error)) return nullptr;
  return encoder;
}

}  // namespace rkemu::codecs::internal
