// The decode path. See internal/decoder_session.h for the two ways out.
#include "platform/emulated/mpp/internal/decoder_session.h"

#include <cstring>
#include <thread>

#include "platform/emulated/fault/fault_injection.h"

namespace rkemu::mpp {
namespace {

// A packet cannot make more pictures than this; guards against an engine
// that never reports it needs more input.
constexpr int kMaxPicturesPerPacket = 64;

// Rounds up to a multiple of 16 for values that are not negative: 1080 becomes 1088, and 1920
// stays as it is.
int Align16(int value) { return (value + 15) & ~15; }
int EvenWidth(int width) { return (width + 1) & ~1; }

// NV12 without padding: full luma, then interleaved chroma at half height, with odd sizes rounded
// up. For 5x3 that is 15 luma bytes plus 2 rows of 6, so 27.
size_t TightNv12Size(int width, int height) {
  return static_cast<size_t>(width) * height +
         static_cast<size_t>(EvenWidth(width)) * ((height + 1) / 2);
}

// The target points into `storage`, which must not be resized or destroyed while the target is in
// use. PictureFrame later walks the bytes in this same layout, so the two have to change together.
codecs::Nv12Target TightTarget(std::vector<uint8_t>* storage, int width, int height) {
  storage->resize(TightNv12Size(width, height));
  codecs::Nv12Target target;
  const size_t luma = static_cast<size_t>(width) * height;
  target.y = storage->data();
  target.uv = storage->data() + luma;
  target.y_stride = width;
  target.uv_stride = EvenWidth(width);
  target.y_capacity = luma;
  target.uv_capacity = storage->size() - luma;
  return target;
}

int EngineThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown; that counts as one thread. More
  // than four cores still give four.
  return cores == 0 ? 1 : static_cast<int>(cores < 4 ? cores : 4);
}

}  // namespace

DecoderSession::~DecoderSession() { DropEverything(); }

MPP_RET DecoderSession::GetConfig(ConfigStore* cfg) const {
  cfg->Set("base:split_parse", ConfigType::kU32, split_parse_ ? 1 : 0);
  return MPP_OK;
}

MPP_RET DecoderSession::SetConfig(const ConfigStore& cfg) {
  const bool split = cfg.Value("base:split_parse") != 0;
  // The engine receives this setting when it is created, so a change discards it and
  // EnsureStreamEngine builds another for the next packet. An unchanged value keeps the engine and
  // what it has decoded so far.
  if (split != split_parse_) stream_.reset();
  split_parse_ = split;
  return MPP_OK;
}

MPP_RET DecoderSession::SetExternalGroup(const std::shared_ptr<GroupState>& group) {
  external_group_ = group;
  return MPP_OK;
}

MPP_RET DecoderSession::InfoChangeReady() {
  // Ends the pause that an info change started: until then NextOutput holds back pictures and
  // GetFrame decodes nothing. Outside such a pause the call has no effect.
  if (!awaiting_ready_) return MPP_OK;
  awaiting_ready_ = false;
  if (!external_group_ && !internal_group_) internal_group_ = std::make_shared<GroupState>();
  return MPP_OK;
}

// Checks the packet and queues it without decoding; that happens in GetFrame. From here on the
// session holds a reference to the packet, which ReleaseInput gives back. A packet of length 0
// skips the pointer checks, so an end-of-stream marker may come without data.
MPP_RET DecoderSession::PutPacket(Packet* packet) {
  // The fault is asked about before the queue is looked at, so the call is counted even when the
  // queue is full anyway.
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppDecBufferFull) || inputs_.size() >= kQueueDepth)
    return MPP_ERR_BUFFER_FULL;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppDecPutPacket)) return MPP_NOK;
  leaked_.Keep(rkemu::FiredKibibytes(rkemu::FaultPoint::kMppDecLeak));
  if (packet->length != 0) {
    // The payload must lie inside the memory the packet describes.
    if (packet->pos == nullptr || packet->data == nullptr || packet->pos < packet->data ||
        packet->length > packet->size ||
        packet->pos - packet->data > static_cast<long>(packet->size - packet->length))
      return MPP_ERR_VALUE;
  }
  Input input{};
  RetainPacket(packet);
  input.packet = packet;
  input.pts = packet->pts;
  input.eos = packet->eos;
  input.length = packet->length;
  if (packet->buffer != nullptr) {
    input.bytes = packet->pos;  // our reference keeps the buffer alive
  } else {
    input.copy.assign(packet->pos, packet->pos + packet->length);
    // The Input is moved into the queue and out again in DecodeNext, so `copy` must keep its
    // storage address across a move, as std::vector does. Otherwise `bytes` would dangle.
    input.bytes = input.copy.data();
  }
  void* named = nullptr;
  if (IsJpeg() && packet->meta.Get(KEY_OUTPUT_FRAME, Meta::Kind::kFrame, &named, nullptr)) {
    input.target = AsFrame(named);
    // A second reference keeps the caller's frame alive while it waits in the queues, even if the
    // caller releases its own in the meantime.
    if (input.target != nullptr) RetainFrame(input.target);
  }
  inputs_.push_back(std::move(input));
  return MPP_OK;
}

// Alternates between asking NextOutput for a frame and decoding one more packet until a frame
// comes out or nothing can go on. `*frame` is written only when there is a frame; with a timeout
// of 0 the return value is MPP_OK either way, so the pointer must be set beforehand to tell the
// two apart.
MPP_RET DecoderSession::GetFrame(int timeout_ms, MppFrame* frame) {
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppDecTimeout)) return MPP_ERR_TIMEOUT;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppDecGetFrame)) return MPP_NOK;
  if (hangs_) rkemu::HangForGood();
  for (;;) {
    if (Frame* out = NextOutput()) {
      *frame = out;
      return MPP_OK;
    }
    if (awaiting_ready_ || inputs_.empty()) break;
    // Pictures waiting for a free buffer: decoding more would only pile them up.
    if (!pictures_.empty() && (IsJpeg() || eos_seen_ || pictures_.size() >= 2)) break;
    // At this point at most one picture is waiting: a stream picture held back for its successor,
    // which the next packet may bring.
    DecodeNext();
  }
  // Decoding happens only here, so a wait for more could never end.
  return timeout_ms == 0 ? MPP_OK : MPP_ERR_TIMEOUT;
}

void DecoderSession::DecodeNext() {
  Input input = std::move(inputs_.front());
  inputs_.pop_front();
  if (input.target != nullptr) {
    DecodeIntoTarget(input);
  } else if (IsJpeg()) {
    DecodeJpegPicture(input);
  } else {
    DecodeStream(input);
  }
  // The release comes last because `bytes` may point into the packet's buffer, and LiveSource
  // counts on this reference still being held.
  ReleaseInput(input);
}

// Decodes a JPEG straight into the frame that the packet named. The frame goes back to the caller
// even when decoding fails, with errinfo set, so the packet still gets its answer; the exception
// is a picture too large for the frame's buffer.
void DecoderSession::DecodeIntoTarget(Input& input) {
  Frame* frame = input.target;
  input.target = nullptr;  // our reference moves to the ready queue
  if (!jpeg_) jpeg_ = std::make_unique<codecs::JpegDecoder>();
  RK_U32 errinfo = 0;
  codecs::JpegInfo info;
  if (codecs::ProbeJpeg(input.bytes, input.length, &info) != codecs::Status::kOk) {
    errinfo = 1;
  } else {
    // A stride set by the caller is kept if the picture fits into it, otherwise the aligned size
    // is used. For a 1280 wide picture, a stride of 1920 stays and a stride of 0 becomes 1280.
    const int hor = static_cast<int>(frame->hor_stride) >= info.width
                        ? static_cast<int>(frame->hor_stride)
                        : Align16(info.width);
    const int ver = static_cast<int>(frame->ver_stride) >= info.height
                        ? static_cast<int>(frame->ver_stride)
                        : Align16(info.height);
    Buffer* buffer = frame->buffer;
    const size_t luma = static_cast<size_t>(hor) * ver;
    const size_t needed = luma + codecs::Nv12ChromaBytes(info.width, info.height, hor);
    if (buffer != nullptr && needed > buffer->size) {
      // The caller's frame is left as it was; it is told the size to make
      // room for, unless it has let go of that frame already.
      const bool abandoned = frame->refs.load() == 1;
      // The count was read beforehand because this may drop the last reference. The release has to
      // be here: input.target is already null, so ReleaseInput would skip it.
      ReleaseFrame(frame);
      if (!abandoned) AnnounceLargerPicture(input, info);
      return;
    }
    frame->width = static_cast<RK_U32>(info.width);
    frame->height = static_cast<RK_U32>(info.height);
    frame->hor_stride = static_cast<RK_U32>(hor);
    frame->ver_stride = static_cast<RK_U32>(ver);
    frame->fmt = MPP_FMT_YUV420SP;
    // Without a buffer there is nowhere to decode to, but the frame already carries the picture's
    // size and strides.
    if (buffer == nullptr) {
      errinfo = 1;
    } else {
      codecs::Nv12Target target;
      target.y = buffer->data;
      target.uv = buffer->data + luma;
      target.y_stride = hor;
      target.uv_stride = hor;
      target.y_capacity = luma;
      target.uv_capacity = buffer->size - luma;
      if (jpeg_->Decode(input.bytes, input.length, target, nullptr) != codecs::Status::kOk)
        errinfo = 1;
    }
  }
  frame->pts = input.pts;
  frame->eos = input.eos ? 1 : 0;
  // The flags are set in every case, since a frame the caller uses again may still carry those of
  // an earlier picture.
  frame->errinfo = errinfo;
  frame->discard = 0;
  frame->info_change = 0;
  frame->meta.Set(KEY_INPUT_PACKET, Meta::Kind::kPacket, LiveSource(input), 0);
  ready_.push_back(Ready{frame, false});
}

void* DecoderSession::LiveSource(const Input& input) {
  // Name the packet only while its owner still holds it, never a dead handle.
  return input.packet->refs.load() > 1 ? input.packet : nullptr;
}

// Unlike InfoChangeFrame, this leaves width_, height_ and the buffer size alone; they describe
// pictures that go into group buffers, not those decoded into a caller's frame.
void DecoderSession::AnnounceLargerPicture(const Input& input, const codecs::JpegInfo& info) {
  // The packet names the frame that is too small, so its picture has nowhere
  // to go: it is dropped, and the caller gives the packet back at the change.
  Frame* change = NewInfoChangeFrame(info.width, info.height);
  change->meta.Set(KEY_INPUT_PACKET, Meta::Kind::kPacket, LiveSource(input), 0);
  awaiting_ready_ = true;
  if (input.eos) eos_pending_ = true;  // the end of the stream is not lost with the picture
  ready_.push_back(Ready{change, true});
}

void DecoderSession::DecodeJpegPicture(const Input& input) {
  if (!jpeg_) jpeg_ = std::make_unique<codecs::JpegDecoder>();
  Picture picture;
  picture.pts = input.pts;
  codecs::JpegInfo info;
  if (input.length == 0) {
    // An empty end-of-stream packet carries no picture.
  } else if (codecs::ProbeJpeg(input.bytes, input.length, &info) != codecs::Status::kOk) {
    // The picture has no pixels and no size, so it cannot trigger an info change; it comes out as
    // a frame with errinfo set.
    picture.error = true;
    pictures_.push_back(std::move(picture));
  } else {
    picture.width = info.width;
    picture.height = info.height;
    const codecs::Nv12Target target = TightTarget(&picture.nv12, info.width, info.height);
    picture.error =
        jpeg_->Decode(input.bytes, input.length, target, nullptr) != codecs::Status::kOk;
    pictures_.push_back(std::move(picture));
  }
  // The two flags have different jobs: eos_seen_ says that no further picture of this stream will
  // come, eos_pending_ that the caller has yet to be told.
  if (input.eos) eos_seen_ = eos_pending_ = true;
}

// Creates the engine on first use, or after SetConfig has discarded it. A failed creation leaves
// stream_ null, so the next packet tries again.
bool DecoderSession::EnsureStreamEngine() {
  if (stream_) return true;
  codecs::StreamDecoderSettings settings;
  settings.codec =
      coding_ == MPP_VIDEO_CodingHEVC ? codecs::VideoCodec::kH265 : codecs::VideoCodec::kH264;
  settings.split_parse = split_parse_;
  settings.threads = EngineThreads();
  std::string error;
  stream_ = codecs::CreateStreamDecoder(settings, &error);
  return stream_ != nullptr;
}

void DecoderSession::DecodeStream(const Input& input) {
  // Stands in for whatever cannot be decoded: no pixels, the error flag, and the time stamp of the
  // packet being processed.
  Picture lost;
  lost.pts = input.pts;
  lost.error = true;
  if (!EnsureStreamEngine()) {
    pictures_.push_back(lost);
    if (input.eos) eos_seen_ = eos_pending_ = true;
    return;
  }
  if (input.length != 0 &&
      stream_->Put(input.bytes, input.length, input.pts) != codecs::Status::kOk)
    pictures_.push_back(lost);
  // The end is passed on before the loop below, so that the loop can collect what the engine gives
  // out at the end of a stream.
  if (input.eos) stream_->PutEndOfStream();
  for (int i = 0; i < kMaxPicturesPerPacket; ++i) {
    codecs::DecodedPictureInfo info;
    const codecs::Status status = stream_->Receive(&info);
    if (status == codecs::Status::kNeedMoreInput || status == codecs::Status::kEndOfStream) break;
    if (status != codecs::Status::kOk) {
      pictures_.push_back(lost);  // a damaged access unit still shows up, flagged
      // After corrupt data the engine is asked again, as more pictures may follow; another failure
      // ends this packet.
      if (status != codecs::Status::kCorruptData) break;
      continue;
    }
    Picture picture;
    picture.width = info.width;
    picture.height = info.height;
    picture.pts = info.pts;
    picture.error = info.corrupt;
    if (stream_->CopyTo(TightTarget(&picture.nv12, info.width, info.height)) !=
        codecs::Status::kOk) {
      // Without pixels, PictureFrame fills the buffer with a plain picture instead of showing a
      // partial copy.
      picture.nv12.clear();
      picture.error = true;
    }
    pictures_.push_back(std::move(picture));
  }
  if (input.eos) eos_seen_ = eos_pending_ = true;
}

// Picks the next frame by priority: the ready queue, then decoded pictures, and last an end of
// stream that no picture could carry. Null means that nothing can come out now. The loop goes
// round again when a frame was abandoned or dropped by a fault.
Frame* DecoderSession::NextOutput() {
  for (;;) {
    Frame* frame = nullptr;
    bool ours = true;
    if (!ready_.empty()) {
      const Ready ready = ready_.front();
      ready_.pop_front();
      frame = ready.frame;
      ours = ready.ours;
      if (!ready.ours) {
        // A count of 1 means that only the session still holds the frame. It must be read before
        // the release, after which such a frame may be gone.
        const bool abandoned = frame->refs.load() == 1;
        ReleaseFrame(frame);  // the caller keeps its own reference
        if (abandoned) continue;
      }
      // An info change bypasses the fault points below, so it is neither dropped nor counted as a
      // picture.
      if (frame->info_change != 0) return frame;
    } else if (awaiting_ready_) {
      // The ready queue is served first, so a queued info change still gets out; decoded pictures
      // wait for InfoChangeReady.
      return nullptr;
    } else if (!pictures_.empty()) {
      const Picture& next = pictures_.front();
      // A new size is announced as soon as it is known.
      if (!next.nv12.empty() && (next.width != width_ || next.height != height_))
        return InfoChangeFrame(next);
      // Stream pictures wait for their successor so that the last one of the
      // stream can carry eos.
      if (!IsJpeg() && !eos_seen_ && pictures_.size() < 2) return nullptr;
      frame = PictureFrame();
      if (frame == nullptr) return nullptr;
      if (frame->info_change != 0) return frame;
    } else if (eos_pending_) {
      // Only the end of the stream is left to tell; no picture to spoil.
      eos_pending_ = false;
      eos_seen_ = false;
      if (stream_) stream_->Reset();
      frame = new Frame;
      frame->eos = 1;
      return frame;
    } else {
      return nullptr;
    }
    if (rkemu::ShouldFail(rkemu::FaultPoint::kMppDecDropFrame)) {
      // The picture is lost, the end of the stream is not.
      if (frame->eos != 0) eos_pending_ = true;
      // For a caller's frame the session's reference was already given back above; releasing again
      // would take the caller's own.
      if (ours) ReleaseFrame(frame);
      continue;
    }
    if (frame->eos != 0) {
      eos_pending_ = false;
      eos_seen_ = false;
      if (stream_) stream_->Reset();  // ready for a new stream
    }
    return ApplyOutputFaults(frame, ours);
  }
}

std::shared_ptr<GroupState> DecoderSession::OutputGroup() const {
  return external_group_ ? external_group_ : internal_group_;
}

Frame* DecoderSession::NewInfoChangeFrame(int width, int height) {
  auto* frame = new Frame;
  frame->width = static_cast<RK_U32>(width);
  frame->height = static_cast<RK_U32>(height);
  frame->hor_stride = static_cast<RK_U32>(Align16(width));
  frame->ver_stride = static_cast<RK_U32>(Align16(height));
  // Room for NV12 at the aligned size: 1920x1080 becomes 1920x1088 and 3133440 bytes.
  frame->buf_size = static_cast<size_t>(frame->hor_stride) * frame->ver_stride * 3 / 2;
  frame->info_change = 1;
  return frame;
}

// Records the new geometry, which PictureFrame uses for the pictures that follow, and starts the
// wait for InfoChangeReady. The picture itself is not consumed.
Frame* DecoderSession::InfoChangeFrame(const Picture& picture) {
  Frame* frame = NewInfoChangeFrame(picture.width, picture.height);
  width_ = picture.width;
  height_ = picture.height;
  hor_stride_ = static_cast<int>(frame->hor_stride);
  ver_stride_ = static_cast<int>(frame->ver_stride);
  buf_size_ = frame->buf_size;
  awaiting_ready_ = true;
  return frame;
}

// Builds the frame for the front picture and removes that picture only on success. Null leaves it
// queued for a later call.
Frame* DecoderSession::PictureFrame() {
  Picture& picture = pictures_.front();
  const bool has_pixels = !picture.nv12.empty();
  if (has_pixels && (picture.width != width_ || picture.height != height_))
    return InfoChangeFrame(picture);

  auto* frame = new Frame;
  frame->pts = picture.pts;
  frame->errinfo = picture.error ? 1 : 0;
  // Before any size is known, a failed picture comes out with just its time stamp and error flag,
  // without a buffer.
  if (width_ > 0) {
    frame->width = static_cast<RK_U32>(width_);
    frame->height = static_cast<RK_U32>(height_);
    frame->hor_stride = static_cast<RK_U32>(hor_stride_);
    frame->ver_stride = static_cast<RK_U32>(ver_stride_);
    frame->buf_size = buf_size_;
    std::shared_ptr<GroupState> group = OutputGroup();
    if (!group) {
      internal_group_ = std::make_shared<GroupState>();
      group = internal_group_;
    }
    size_t limit = 0;
    {
      std::lock_guard<std::mutex> lock(group->mutex);
      limit = group->limit_size;
    }
    if (limit != 0 && limit < buf_size_) {
      frame->errinfo = 1;  // the group's buffers cannot hold the picture
    } else {
      Buffer* buffer = TakeGroupBuffer(group, buf_size_, "decode_get_frame");
      if (buffer == nullptr) {
        // Nobody else has seen the frame and it holds no buffer yet, so it is deleted directly.
        // The picture has not been popped and is tried again.
        delete frame;
        return nullptr;  // every buffer is in use: wait until the caller gives one back
      }
      frame->buffer = buffer;  // the frame takes the new buffer's only reference
      uint8_t* luma = buffer->data;
      uint8_t* chroma = buffer->data + static_cast<size_t>(hor_stride_) * ver_stride_;
      if (has_pixels) {
        // The source rows are tight and the buffer's rows are hor_stride_ apart, so the copy goes
        // row by row. `source` runs on from luma into chroma: at 1920x1080 the buffer's chroma
        // starts after 1088 rows, the source's after 1080.
        const uint8_t* source = picture.nv12.data();
        for (int row = 0; row < height_; ++row, source += width_)
          std::memcpy(luma + row * hor_stride_, source, width_);
        const int chroma_width = EvenWidth(width_);
        for (int row = 0; row < (height_ + 1) / 2; ++row, source += chroma_width)
          std::memcpy(chroma + row * hor_stride_, source, chroma_width);
      } else {
        // Luma 16 with chroma 128 is black in video range.
        std::memset(luma, 16, static_cast<size_t>(hor_stride_) * ver_stride_);
        std::memset(chroma, 128, buf_size_ - static_cast<size_t>(hor_stride_) * ver_stride_);
      }
    }
  }
  // `picture` refers to the front element, so the pop must come after its last use.
  pictures_.pop_front();
  // The end goes on the last picture only; NextOutput holds back a lone picture until it knows
  // whether another follows.
  if (eos_seen_ && pictures_.empty() && eos_pending_) frame->eos = 1;
  return frame;
}

Frame* DecoderSession::ApplyOutputFaults(Frame* frame, bool ours) {
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppDecNullBuffer)) {
    if (!ours) {
      // The caller's own frame keeps its buffer; it gets a bufferless twin.
      auto* twin = new Frame;
      twin->width = frame->width;
      twin->height = frame->height;
      twin->hor_stride = frame->hor_stride;
      twin->ver_stride = frame->ver_stride;
      twin->pts = frame->pts;
      twin->eos = frame->eos;
      twin->errinfo = frame->errinfo;
      // The caller finds its packet through this entry, so the twin has to carry it as well.
      void* source = nullptr;
      frame->meta.Get(KEY_INPUT_PACKET, Meta::Kind::kPacket, &source, nullptr);
      twin->meta.Set(KEY_INPUT_PACKET, Meta::Kind::kPacket, source, 0);
      frame = twin;
    } else if (frame->buffer != nullptr) {
      ReleaseBuffer(frame->buffer);
      // The pointer is cleared so that releasing the frame later does not release the buffer a
      // second time.
      frame->buffer = nullptr;
    }
  }
  // These faults are independent and may combine on one frame; each is asked about, and so
  // counted, for every frame that gets here.
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppDecErrinfo)) frame->errinfo = 1;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppDecDiscard)) frame->discard = 1;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppDecNoPts)) frame->pts = -1;
  return frame;
}

// Clearing the pointers makes a second call harmless. A target is still set here only if
// DecodeIntoTarget never took it over, as when queued input is dropped.
void DecoderSession::ReleaseInput(Input& input) {
  if (input.target != nullptr) ReleaseFrame(input.target);
  if (input.packet != nullptr) ReleasePacket(input.packet);
  input.target = nullptr;
  input.packet = nullptr;
}

// Gives back the session's references and forgets pending work. The known size, the groups, the
// split setting and the engine object stay, so pictures of the same size after a Reset come
// without a new info change.
void DecoderSession::DropEverything() {
  for (Input& input : inputs_) ReleaseInput(input);
  inputs_.clear();
  for (const Ready& ready : ready_) ReleaseFrame(ready.frame);
  ready_.clear();
  pictures_.clear();
  if (stream_) stream_->Reset();
  awaiting_ready_ = false;
  eos_seen_ = false;
  eos_pending_ = false;
}

void DecoderSession::Reset() { DropEverything(); }

}  // namespace rkemu::mpp
