/*
 * Implements the encode and decode work of one stream, one frame per Step, on a codec instance
 * each workload owns. Encoding draws a test picture into the encoder's input buffer and encodes
 * it. Decoding replays packets that EncodeSharedStream produced beforehand; all decoding instances
 * can read the same stream because it is const once built. Open must succeed before the first
 * Step.
 */
#include <utility>

#include "capacity/harness/workloads.h"
#include "media/mpp_decoder.h"
#include "media/mpp_encoder.h"
#include "runcore/catalogue.h"
#include "runcore/test_pattern.h"

namespace tarnwick::capacity {
namespace {

// Multiplies before dividing, so rounding does not add up: at 30 fps frames 1, 2 and 3 get 33, 66
// and 100 ms. `fps` must not be zero.
std::uint64_t PtsMs(std::int64_t frame, int fps) {
  return static_cast<std::uint64_t>(frame) * 1000u / static_cast<std::uint64_t>(fps);
}

class EncodeWorkload : public Workload {
 public:
  EncodeWorkload(ResolutionProfile resolution, std::string codec, int fps)
      : resolution_(std::move(resolution)), codec_(std::move(codec)), fps_(fps) {}

  bool Open(std::string* error) override {
    if (!encoder_.Open(resolution_.width, resolution_.height, fps_,
                       BitrateForCodec(resolution_, codec_), CodecForKey(codec_))) {
      *error = "MppEncoder::Open failed";
      return false;
    }
    return true;
  }

  // Asks the encoder itself, which serves a failed Open and a failed Step alike.
  std::string FailureCause() const override { return encoder_.last_failure().Describe(); }

  bool Step(std::int64_t frame, std::string* error) override {
    // The camera's picture arrives in the input buffer; writing it stands in
    // for the camera's DMA and is counted as part of the frame's work.
    FillTestPatternNv12(encoder_.input_addr(), resolution_.width, resolution_.height,
                        encoder_.hor_stride(), encoder_.ver_stride(), PatternIndex(frame));
    // The encoded bytes are not read afterwards; only the work of producing them counts.
    if (!encoder_.EncodeCurrentFrame(PtsMs(frame, fps_), &bytes_)) {
      *error = "EncodeCurrentFrame failed at frame " + std::to_string(frame);
      return false;
    }
    return true;
  }

 private:
  ResolutionProfile resolution_;
  std::string codec_;
  int fps_;
  velkari::MppEncoder encoder_;
  std::vector<std::uint8_t> bytes_;
};

class DecodeWorkload : public Workload {
 public:
  DecodeWorkload(std::shared_ptr<const SharedStream> stream, ResolutionProfile resolution,
                 std::string codec, int fps)
      : stream_(std::move(stream)),
        resolution_(std::move(resolution)),
        codec_(std::move(codec)),
        fps_(fps) {}

  bool Open(std::string* error) override {
    // The callback drops each picture, so a frame's time holds decoding and no consumer.
    if (!decoder_.Open(CodecForKey(codec_), fps_, resolution_.width, resolution_.height,
                       [](const velkari::DecodedFrame&) {})) {
      *error = "MppDecoder::Open failed";
      return false;
    }
    // A live stream waits for no second picture of a packet.
    decoder_.set_return_after_mjpeg_picture(true);
    // The header was kept apart from the packets, so it is fed once here and is not repeated when
    // the stream loops. An empty header is skipped.
    if (!stream_->header.empty() &&
        !decoder_.Decode(stream_->header.data(), stream_->header.size(), false, 0)) {
      *error = "Header decode failed";
      return false;
    }
    return true;
  }

  std::string FailureCause() const override { return decoder_.last_failure().Describe(); }

  // The stream starts with a key frame, so it loops without a gap.
  bool Step(std::int64_t frame, std::string* error) override {
    // With 30 packets, frame 31 replays packet 1. The stream must hold at least one packet, or the
    // modulo divides by zero.
    const auto& packet = stream_->packets[static_cast<size_t>(frame) % stream_->packets.size()];
    // The timestamp follows the frame number, not the packet index, so it keeps rising when the
    // packets start over.
    if (!decoder_.Decode(packet.data(), packet.size(), false, PtsMs(frame, fps_))) {
      *error = "Decode failed at frame " + std::to_string(frame);
      return false;
    }
    return true;
  }

 private:
  // Shared ownership keeps the packets alive for an instance that outlasts the configuration that
  // made it.
  std::shared_ptr<const SharedStream> stream_;
  ResolutionProfile resolution_;
  std::string codec_;
  int fps_;
  velkari::MppDecoder decoder_;
};

}  // namespace

// Encodes `frames` pictures with the same bitrate choice as the encode workload. Any failure
// returns null with `error` set and drops the packets made so far. `frames` must be at least 1 for
// the result to be decodable in a loop.
std::shared_ptr<const SharedStream> EncodeSharedStream(const ResolutionProfile& resolution,
                                                       const std::string& codec, int fps,
                                                       int frames, std::string* error) {
  auto stream = std::make_shared<SharedStream>();
  velkari::MppEncoder source;
  if (!source.Open(resolution.width, resolution.height, fps, BitrateForCodec(resolution, codec),
                   CodecForKey(codec))) {
    *error = "MppEncoder::Open failed";
    return nullptr;
  }
  source.GetHeader(&stream->header);
  for (int i = 0; i < frames; ++i) {
    FillTestPatternNv12(source.input_addr(), resolution.width, resolution.height,
                        source.hor_stride(), source.ver_stride(), i);
    // A fresh vector for each frame, because its contents are moved into the stream.
    std::vector<std::uint8_t> bytes;
    if (!source.EncodeCurrentFrame(PtsMs(i, fps), &bytes)) {
      *error = "Encoding the stream to decode failed at frame " + std::to_string(i);
      return nullptr;
    }
    stream->packets.push_back(std::move(bytes));
  }
  return stream;
}

std::unique_ptr<Workload> MakeEncodeWorkload(const ResolutionProfile& resolution,
                                             const std::string& codec, int fps) {
  return std::make_unique<EncodeWorkload>(resolution, codec, fps);
}

std::unique_ptr<Workload> MakeDecodeWorkload(std::shared_ptr<const SharedStream> stream,
                                             const ResolutionProfile& resolution,
                                             const std::string& codec, int fps) {
  return std::make_unique<DecodeWorkload>(std::move(stream), resolution, codec, fps);
}

}  // namespace tarnwick::capacity
