/*
 * Decodes H.264 or HEVC byte chunks into pictures through libavcodec, with feeding and fetching
 * kept apart. Put only turns bytes into packets on queue_, cut by the parser when split_parse is
 * set and otherwise one packet per chunk. Receive drives the codec: it takes a finished frame if
 * there is one, sends a queued packet when the codec wants input, and asks for a drain once the
 * queue is empty after PutEndOfStream. The picture stays in frame_ for CopyTo until the next
 * Receive or Reset.
 */
#include "platform/emulated/codecs/stream_decoder.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <libyuv/planar_functions.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

namespace rkemu::codecs {
namespace {

void QuietLibav() {
  // libavcodec reports every concealed error on stderr; the emulated decoder
  // reports them through its results instead.
  static std::once_flag once;
  // The log level is global to the process, so this also quiets other users of libavutil in it.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

PacketPtr MakePacket(const uint8_t* data, int size, int64_t pts) {
  PacketPtr packet(av_packet_alloc());
  // av_new_packet adds the zeroed padding that decoders need after the data. The bytes are copied
  // in, so the packet does not depend on the caller's buffer.
  if (packet == nullptr || av_new_packet(packet.get(), size) < 0) return nullptr;
  std::memcpy(packet->data, data, static_cast<size_t>(size));
  packet->pts = pts;
  return packet;
}

// CopyTo relies on this list: it has cases for NV12 and GRAY8 and treats the rest as separate U
// and V planes. A format added here needs a matching case there.
bool IsNv12Convertible(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P ||
         format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_GRAY8;
}

class LibavStreamDecoder final : public StreamDecoder {
 public:
  explicit LibavStreamDecoder(const StreamDecoderSettings& settings) : settings_(settings) {}
  // Also cleans up after a failed Open, when some of these pointers are still null.
  ~LibavStreamDecoder() override {
    if (parser_ != nullptr) av_parser_close(parser_);
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
  }

  bool Open(std::string* error) {
    QuietLibav();
    const AVCodecID id = settings_.codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    codec_ = avcodec_find_decoder(id);
    if (codec_ == nullptr) return Fail(error, "libavcodec has no decoder for this codec");
    frame_ = av_frame_alloc();
    if (frame_ == nullptr) return Fail(error, "av_frame_alloc failed");
    if (!OpenContext()) return Fail(error, last_error_);
    return true;
  }

  Status Put(const uint8_t* data, size_t size, int64_t pts) override {
    last_error_.clear();
    // After the end of stream, input is refused until Reset. Null data with size 0 is accepted and
    // does nothing.
    if (end_of_stream_ || (data == nullptr && size != 0)) {
      last_error_ = end_of_stream_ ? "bytes after end of stream" : "null data";
      return Status::kInvalidArgument;
    }
    if (size == 0) return Status::kOk;
    // The calls below take the size as an int, and the padding has to fit on top of it.
    if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
      last_error_ = "chunk too large";
      return Status::kInvalidArgument;
    }
    if (!settings_.split_parse) return Enqueue(data, static_cast<int>(size), pts);
    // The parser may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the
    // end of its input, which the caller's buffer need not have.
    staging_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(staging_.data(), data, size);
    std::memset(staging_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return Parse(staging_.data(), static_cast<int>(size), pts);
  }

  Status PutEndOfStream() override {
    last_error_.clear();
    if (end_of_stream_) return Status::kOk;
    // The parser holds the last access unit until it sees the next one.
    if (settings_.split_parse) {
      // If the flush fails, end_of_stream_ stays false, so Receive does not start draining.
      const Status flushed = Parse(nullptr, 0, AV_NOPTS_VALUE);
      if (flushed != Status::kOk) return flushed;
    }
    end_of_stream_ = true;
    return Status::kOk;
  }

  Status Receive(DecodedPictureInfo* info) override {
    last_error_.clear();
    // Lets go of the previous picture even if this call finds no new one, so CopyTo has to come
    // first.
    av_frame_unref(frame_);
    has_picture_ = false;
    // Asks for a frame first and feeds only on EAGAIN. If packet A gives no picture but B
    // completes one, the passes run: EAGAIN, send A, EAGAIN, send B, frame.
    for (;;) {
      const int got = avcodec_receive_frame(context_, frame_);
      if (got == 0) return Describe(info);
      if (got == AVERROR_EOF) return Status::kEndOfStream;
      if (got != AVERROR(EAGAIN)) return Failure(got, Status::kCorruptData);
      if (!queue_.empty()) {
        PacketPtr packet = std::move(queue_.front());
        queue_.pop_front();
        const int sent = avcodec_send_packet(context_, packet.get());
        if (sent == AVERROR(EAGAIN)) {
          queue_.push_front(
              std::move(packet));  // cannot happen after EAGAIN from receive; kept safe
          continue;
        }
        // The failed packet is already off the queue, so another Receive goes on with the one
        // after it.
        if (sent < 0) return Failure(sent, Status::kCorruptData);
        continue;
      }
      // The null packet starts the drain, after which the codec accepts no more packets; it
      // therefore waits for an empty queue and is sent once. Later passes collect the delayed
      // pictures until AVERROR_EOF.
      if (end_of_stream_ && !drain_sent_) {
        drain_sent_ = true;
        const int sent = avcodec_send_packet(context_, nullptr);
        if (sent < 0 && sent != AVERROR_EOF) return Failure(sent, Status::kCodecError);
        continue;
      }
      return Status::kNeedMoreInput;
    }
  }

  Status CopyTo(const Nv12Target& target) override {
    last_error_.clear();
    if (!has_picture_) {
      last_error_ = "no picture to copy";
      return Status::kInvalidArgument;
    }
    const int width = frame_->width;
    const int height = frame_->height;
    // The picture is still held after this failure, so the caller can try again with larger
    // planes.
    if (!Nv12Fits(target, width, height)) {
      last_error_ = "target planes too small for the picture";
      return Status::kOutputTooSmall;
    }
    // Copied row by row because the two strides can differ; libav line sizes are signed and may be
    // negative, hence ptrdiff_t.
    for (int y = 0; y < height; ++y) {
      std::memcpy(target.y + static_cast<size_t>(y) * target.y_stride,
                  frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0],
                  static_cast<size_t>(width));
    }
    const int chroma_width = (width + 1) / 2;
    const int chroma_height = (height + 1) / 2;
    for (int y = 0; y < chroma_height; ++y) {
      uint8_t* uv = target.uv + static_cast<size_t>(y) * target.uv_stride;
      switch (frame_->format) {
        case AV_PIX_FMT_NV12:
          std::memcpy(uv, frame_->data[1] + static_cast<ptrdiff_t>(y) * frame_->linesize[1],
                      static_cast<size_t>(chroma_width) * 2);
          break;
        case AV_PIX_FMT_GRAY8:
          std::memset(uv, 128, static_cast<size_t>(chroma_width) * 2);
          break;
        // Describe lets only listed formats through, so this is planar 4:2:0 with U in data[1] and
        // V in data[2].
        default:
          libyuv::MergeUVPlane(frame_->data[1] + static_cast<ptrdiff_t>(y) * frame_->linesize[1], 0,
                               frame_->data[2] + static_cast<ptrdiff_t>(y) * frame_->linesize[2], 0,
                               uv, 0, chroma_width, 1);
      }
    }
    return Status::kOk;
  }

  void Reset() override {
    av_frame_unref(frame_);
    has_picture_ = false;
    queue_.clear();
    end_of_stream_ = false;
    drain_sent_ = false;
    // Also ends the codec's draining state; without it, no packets would be taken after an end of
    // stream.
    avcodec_flush_buffers(context_);
    if (parser_ != nullptr) {
      av_parser_close(parser_);
      // The parser has no flush call, so its buffered bytes are dropped by replacing it. If that
      // fails, parser_ is null and Parse reports it.
      parser_ = av_parser_init(codec_->id);
    }
  }

 private:
  bool OpenContext() {
    context_ = avcodec_alloc_context3(codec_);
    if (context_ == nullptr) {
      last_error_ = "avcodec_alloc_context3 failed";
      return false;
    }
    // A count of 0 would let libavcodec choose the number of threads itself.
    context_->thread_count = settings_.threads > 0 ? settings_.threads : 1;
    // Frame threads would hold pictures back; slices do not.
    context_->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(context_, codec_, nullptr) < 0) {
      last_error_ = "avcodec_open2 failed";
      return false;
    }
    if (settings_.split_parse) {
      parser_ = av_parser_init(codec_->id);
      if (parser_ == nullptr) {
        last_error_ = "av_parser_init failed";
        return false;
      }
    }
    return true;
  }

  // Cuts bytes into units and queues each one. With 1000 bytes, one call may use 300 and complete
  // a unit, and the next use 700 with unit_size 0; those 700 stay in the parser until a later Put
  // or the flush.
  Status Parse(const uint8_t* data, int size, int64_t pts) {
    if (parser_ == nullptr) {
      last_error_ = "no stream parser";
      return Status::kCodecError;
    }
    // The test comes last because the flush call has size 0 and still needs a pass.
    do {
      uint8_t* unit = nullptr;
      int unit_size = 0;
      const int used = av_parser_parse2(parser_, context_, &unit, &unit_size, data, size, pts,
                                        AV_NOPTS_VALUE, 0);
      if (used < 0) return Failure(used, Status::kCorruptData);
      data += used;
      size -= used;
      if (unit_size > 0) {
        // The unit may have begun in an earlier chunk, so its time comes from the parser and not
        // from `pts`.
        const Status queued = Enqueue(unit, unit_size, parser_->pts);
        if (queued != Status::kOk) return queued;
      } else if (used == 0) {
        break;  // the flush call (size 0) gave nothing more
      }
    } while (size > 0);
    return Status::kOk;
  }

  Status Enqueue(const uint8_t* data, int size, int64_t pts) {
    PacketPtr packet = MakePacket(data, size, pts);
    if (packet == nullptr) {
      last_error_ = "out of memory for a packet";
      return Status::kCodecError;
    }
    queue_.push_back(std::move(packet));
    return Status::kOk;
  }

  Status Describe(DecodedPictureInfo* info) {
    // Refused before has_picture_ is set, so CopyTo never meets a format it cannot convert.
    if (!IsNv12Convertible(frame_->format)) {
      last_error_ = "decoded picture format cannot be given as NV12";
      av_frame_unref(frame_);
      return Status::kUnsupported;
    }
    has_picture_ = true;
    if (info != nullptr) {
      info->width = frame_->width;
      info->height = frame_->height;
      // A frame without a pts of its own gets libavcodec's estimate.
      info->pts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
      info->keyframe = frame_->key_frame != 0;
      info->corrupt =
          frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0;
    }
    return Status::kOk;
  }

  Status Failure(int code, Status status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    last_error_ = text;
    return status;
  }

  bool Fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
  }

  StreamDecoderSettings settings_;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;
  AVFrame* frame_ = nullptr;
  // Owned packets in decoding order: Enqueue adds at the back, Receive takes from the front.
  std::deque<PacketPtr> queue_;
  std::vector<uint8_t> staging_;
  // True from a Receive that returned kOk until the next Receive or Reset.
  bool has_picture_ = false;
  // Set by the caller's request, while drain_sent_ records that the codec was told; packets still
  // in queue_ are sent between the two.
  bool end_of_stream_ = false;
  bool drain_sent_ = false;
};

}  // namespace

std::unique_ptr<StreamDecoder> CreateStreamDecoder(const StreamDecoderSettings& settings,
                                                   std::string* error) {
  auto decoder = std::make_unique<LibavStreamDecoder>(settings);
  // Receive and Reset use context_ and frame_ without null checks, so a decoder that failed to
  // open is not handed out.
  if (!decoder->Open(error)) return nullptr;
  return decoder;
}

}  // namespace rkemu::codecs
