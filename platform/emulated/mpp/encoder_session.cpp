// The encode path: frames in, compressed frames out into caller packets.
#include "platform/emulated/mpp/internal/encoder_session.h"

#include <cstring>
#include <thread>

#include "platform/emulated/fault/fault_injection.h"

namespace rkemu::mpp {
namespace {

// How many pieces an output is cut into when the partition fault fires.
constexpr size_t kPartitionCount = 3;

// Rounds up to a multiple of 16: 1080 + 15 = 1095, and clearing the low four bits gives 1088; 1920
// stays 1920.
int Align16(int value) { return (value + 15) & ~15; }

// The core count may be reported as 0 when it is unknown, which becomes one thread; eight is the
// ceiling.
int EngineThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores < 8 ? cores : 8);
}

// A partition in memory of its own, so that it stays valid whatever becomes
// of the packet it was cut from.
Packet* CopyPartition(const Packet& whole, size_t offset, size_t length) {
  // The new packet's reference passes to the caller. Neither eos nor eoi is copied, because the
  // packet being cut up goes out last and carries them.
  Packet* part = NewOwnedPacket(length);
  std::memcpy(part->data, whole.pos + offset, length);
  part->length = length;
  part->pts = whole.pts;
  part->partition = true;
  return part;
}

bool ValidQp(int qp) { return qp >= 0 && qp <= 51; }

// Whether an H.265 level (30 x level number) admits pictures of this size:
// luma samples per picture, and each side at most sqrt(8 x that).
bool HevcLevelAdmits(int level, int width, int height) {
  // Example: 1920x1080 is 2,073,600 samples, too many for level 93 (983,040) but within level 120
  // (2,228,224).
  struct Limit {
    int level;
    long long max_luma_ps;
  };
  static const Limit kLimits[] = {{30, 36864},    {60, 122880},   {63, 245760},    {90, 552960},
                                  {93, 983040},   {120, 2228224}, {123, 2228224},  {150, 8912896},
                                  {153, 8912896}, {156, 8912896}, {180, 35651584}, {183, 35651584},
                                  {186, 35651584}};
  for (const Limit& limit : kLimits) {
    if (limit.level != level) continue;
    const long long samples = static_cast<long long>(width) * height;
    // Comparing squares avoids a root. At level 120 the limit is 17,825,792, so 8192x64 is refused
    // for its width (67,108,864) although its sample count fits.
    const long long side_squared_limit = 8 * limit.max_luma_ps;
    return samples <= limit.max_luma_ps &&
           static_cast<long long>(width) * width <= side_squared_limit &&
           static_cast<long long>(height) * height <= side_squared_limit;
  }
  // A level that is not in the table counts as too low, so EnsureVideoEngine replaces it with 0.
  return false;
}

}  // namespace

// The queue holds raw pointers, so its references must be released by hand; the engines free
// themselves.
EncoderSession::~EncoderSession() { DropOutputs(); }

// Fills a local Settings and commits it only after CheckSettings passes, so a refused
// configuration leaves the earlier settings and the running engine as they were. Keys the caller
// never set read as their initial values.
MPP_RET EncoderSession::SetConfig(const ConfigStore& cfg) {
  Settings next;
  auto get = [&cfg](const char* key) { return static_cast<int>(cfg.Value(key)); };
  next.width = get("prep:width");
  next.height = get("prep:height");
  // Only a stride that was never set is derived; an explicit 0 is kept and then refused by
  // CheckSettings. Unset strides for 1920x1080 become 1920 and 1088.
  next.hor_stride = cfg.WasSet("prep:hor_stride") ? get("prep:hor_stride") : Align16(next.width);
  next.ver_stride = cfg.WasSet("prep:ver_stride") ? get("prep:ver_stride") : Align16(next.height);
  if (get("prep:format") != MPP_FMT_YUV420SP) return MPP_ERR_VALUE;
  if (cfg.WasSet("codec:type") && get("codec:type") != coding_) return MPP_ERR_VALUE;
  next.rc_mode = get("rc:mode");
  next.fps_num = get("rc:fps_out_num");
  next.fps_den = get("rc:fps_out_denorm");
  next.gop = get("rc:gop");
  next.bps_target = get("rc:bps_target");
  next.bps_max = get("rc:bps_max");
  next.bps_min = get("rc:bps_min");
  next.qp_init = get("rc:qp_init");
  next.qp_min = get("rc:qp_min");
  next.qp_max = get("rc:qp_max");
  next.qp_min_i = get("rc:qp_min_i");
  next.qp_max_i = get("rc:qp_max_i");
  next.qp_ip = get("rc:qp_ip");
  next.jpeg_quality = get("jpeg:q_factor");
  next.profile = get("h264:profile");
  next.level = coding_ == MPP_VIDEO_CodingHEVC ? get("h265:level") : get("h264:level");
  next.cabac = get("h264:cabac_en") != 0;
  next.transform8x8 = get("h264:trans8x8") != 0;
  const MPP_RET checked = CheckSettings(next);
  if (checked != MPP_OK) return checked;
  settings_ = next;
  configured_ = true;
  video_.reset();  // rebuilt with the new settings at the next use
  return MPP_OK;
}

// JPEG returns early: it needs only a size, strides that cover it and a quality, so odd sizes pass
// and the rate control values are ignored.
MPP_RET EncoderSession::CheckSettings(const Settings& s) const {
  if (s.width <= 0 || s.height <= 0) return MPP_ERR_VALUE;
  if (s.hor_stride < s.width || s.ver_stride < s.height) return MPP_ERR_VALUE;
  if (IsJpeg()) return s.jpeg_quality >= 1 && s.jpeg_quality <= 99 ? MPP_OK : MPP_ERR_VALUE;
  // The chroma of 4:2:0 video is halved in both directions, so both sides must be even.
  if (s.width % 2 != 0 || s.height % 2 != 0) return MPP_ERR_VALUE;
  if (s.rc_mode < 0 || s.rc_mode > 2) return MPP_ERR_VALUE;
  if (s.fps_num <= 0 || s.fps_den <= 0 || s.gop < 0) return MPP_ERR_VALUE;
  // Mode 2 is fixed QP and needs a valid qp_init instead of a bit rate. In modes 0 and 1 qp_init
  // is not checked, so -1 passes through to the engine.
  if (s.rc_mode != 2 && s.bps_target <= 0) return MPP_ERR_VALUE;
  if (s.rc_mode == 2 && !ValidQp(s.qp_init)) return MPP_ERR_VALUE;
  if (!ValidQp(s.qp_min) || !ValidQp(s.qp_max) || s.qp_min > s.qp_max) return MPP_ERR_VALUE;
  if (!ValidQp(s.qp_min_i) || !ValidQp(s.qp_max_i) || s.qp_min_i > s.qp_max_i) return MPP_ERR_VALUE;
  if (coding_ == MPP_VIDEO_CodingAVC && s.profile != 66 && s.profile != 77 && s.profile != 100)
    return MPP_ERR_VALUE;
  return MPP_OK;
}

MPP_RET EncoderSession::SetHeaderMode(RK_S32 mode) {
  if (mode != MPP_ENC_HEADER_MODE_DEFAULT && mode != MPP_ENC_HEADER_MODE_EACH_IDR)
    return MPP_ERR_VALUE;
  // The engine receives the header mode when it is built, so a change drops it and the next use
  // builds another. Setting the same mode again keeps the current stream going.
  if (mode != header_mode_) video_.reset();
  header_mode_ = mode;
  return MPP_OK;
}

codecs::VideoEncoderSettings EncoderSession::EngineSettings() const {
  codecs::VideoEncoderSettings out;
  out.width = settings_.width;
  out.height = settings_.height;
  out.fps_num = settings_.fps_num;
  out.fps_den = settings_.fps_den;
  out.gop = settings_.gop;
  // CheckSettings admits only modes 0 to 2 for video, so the last branch stands for mode 2.
  out.rate_control = settings_.rc_mode == 1   ? codecs::RateControl::kCbr
                     : settings_.rc_mode == 0 ? codecs::RateControl::kVbr
                                              : codecs::RateControl::kFixedQp;
  out.bps_target = settings_.bps_target;
  out.bps_max = settings_.bps_max;
  out.bps_min = settings_.bps_min;
  out.qp_init = settings_.qp_init;
  out.qp_min = settings_.qp_min;
  out.qp_max = settings_.qp_max;
  out.qp_min_i = settings_.qp_min_i;
  out.qp_max_i = settings_.qp_max_i;
  out.qp_ip = settings_.qp_ip;
  // H.265 ignores the configured profile, which comes from an h264 key.
  out.profile = coding_ == MPP_VIDEO_CodingHEVC ? 1 : settings_.profile;
  out.level = settings_.level;
  out.cabac = settings_.cabac;
  out.transform8x8 = settings_.transform8x8;
  out.repeat_headers = header_mode_ == MPP_ENC_HEADER_MODE_EACH_IDR;
  out.threads = EngineThreads();
  return out;
}

// An existing engine can be reused without comparison, because SetConfig and SetHeaderMode drop it
// when their values change. After a failure video_ stays null, so the next call tries again.
MPP_RET EncoderSession::EnsureVideoEngine() {
  if (video_) return MPP_OK;
  const codecs::VideoCodec codec =
      coding_ == MPP_VIDEO_CodingHEVC ? codecs::VideoCodec::kH265 : codecs::VideoCodec::kH264;
  std::string error;
  // This is a local copy: lowering its level to 0 leaves the configured level in settings_.
  codecs::VideoEncoderSettings settings = EngineSettings();
  // Hardware writes whatever level it is given; the software libraries
  // refuse a level too low for the picture size. They pick one instead.
  if (codec == codecs::VideoCodec::kH265 && settings.level != 0 &&
      !HevcLevelAdmits(settings.level, settings.width, settings.height))
    settings.level = 0;
  video_ = codecs::CreateVideoEncoder(codec, settings, &error);
  // The library may refuse a level for other reasons too, so creation is tried once more with
  // level 0 before giving up.
  if (!video_ && settings.level != 0) {
    settings.level = 0;
    video_ = codecs::CreateVideoEncoder(codec, settings, &error);
  }
  return video_ ? MPP_OK : MPP_ERR_INIT;
}

MPP_RET EncoderSession::GetHeaders(Packet* packet) {
  if (!configured_) return MPP_ERR_INIT;
  uint8_t* room = PacketRoomStart(*packet);
  // The payload is emptied before anything can fail, so an error leaves a packet of length 0. JPEG
  // has no separate headers and succeeds with that empty packet.
  packet->pos = room;
  packet->length = 0;
  if (IsJpeg()) return MPP_OK;
  const MPP_RET engine = EnsureVideoEngine();
  if (engine != MPP_OK) return engine;
  codecs::ByteSink sink(room, PacketRoom(*packet));
  if (video_->Headers(&sink) != codecs::Status::kOk) return MPP_NOK;
  packet->length = sink.size();
  return MPP_OK;
}

MPP_RET EncoderSession::Encode(const codecs::Nv12Source& picture, RK_S64 pts, uint8_t* room,
                               size_t room_size, size_t* written) {
  // The sink is given the size of the room along with its start. On failure `written` is left
  // untouched.
  codecs::ByteSink sink(room, room_size);
  codecs::Status status;
  if (IsJpeg()) {
    // Quality is passed with each picture, so this encoder survives SetConfig and Reset.
    if (!jpeg_) jpeg_ = std::make_unique<codecs::JpegEncoder>();
    status = jpeg_->Encode(picture, settings_.jpeg_quality, &sink);
  } else {
    const MPP_RET engine = EnsureVideoEngine();
    if (engine != MPP_OK) return engine;
    codecs::EncodedFrameInfo info;
    status = video_->Encode(picture, pts, false, &sink, &info);
  }
  if (status != codecs::Status::kOk) return MPP_NOK;
  *written = sink.size();
  return MPP_OK;
}

// Encodes synchronously and queues the result for GetPacket. The frame itself is not retained,
// since its picture is consumed before the return.
MPP_RET EncoderSession::PutFrame(Frame* frame) {
  if (!configured_) return MPP_ERR_INIT;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppEncPutFrame)) return MPP_NOK;
  if (hangs_) rkemu::HangForGood();
  leaked_.Keep(rkemu::FiredKibibytes(rkemu::FaultPoint::kMppEncLeak));
  Buffer* input = frame->buffer;
  if (input == nullptr) return MPP_ERR_NULL_PTR;
  // Strides given by the frame win over the configured ones; 0 means not given. They may differ
  // from frame to frame without rebuilding the engine.
  const int hor =
      frame->hor_stride != 0 ? static_cast<int>(frame->hor_stride) : settings_.hor_stride;
  const int ver =
      frame->ver_stride != 0 ? static_cast<int>(frame->ver_stride) : settings_.ver_stride;
  if (hor < settings_.width || ver < settings_.height) return MPP_ERR_VALUE;
  // Offset of the chroma plane: 1920 x 1088 gives 2,088,960. The test below compares it with the
  // buffer size first, since the unsigned subtraction that follows would otherwise wrap.
  const size_t luma = static_cast<size_t>(hor) * static_cast<size_t>(ver);
  // A picture whose planes run past its buffer would be read out of bounds.
  if (luma > input->size ||
      codecs::Nv12ChromaBytes(settings_.width, settings_.height, hor) > input->size - luma)
    return MPP_ERR_VALUE;

  codecs::Nv12Source picture;
  picture.y = input->data;
  picture.uv = input->data + luma;
  picture.y_stride = hor;
  picture.uv_stride = hor;
  picture.width = settings_.width;
  picture.height = settings_.height;

  void* named = nullptr;
  Packet* destination = nullptr;
  bool ours = false;
  if (frame->meta.Get(KEY_OUTPUT_PACKET, Meta::Kind::kPacket, &named, nullptr) &&
      named != nullptr) {
    destination = AsPacket(named);
    if (destination == nullptr) return MPP_ERR_VALUE;
    // Held while queued, so that a packet its owner lets go of meanwhile is
    // never handed out.
    RetainPacket(destination);
  } else {
    // Room for a raw NV12 picture plus 4096 bytes: with luma 2,088,960 that is 3,137,536.
    destination = NewOwnedPacket(luma * 3 / 2 + 4096);
    ours = true;
  }
  size_t written = 0;
  uint8_t* room = PacketRoomStart(*destination);
  const MPP_RET encoded = Encode(picture, frame->pts, room, PacketRoom(*destination), &written);
  if (encoded != MPP_OK) {
    // Undoes the hold taken above on a caller's packet, or gives up our own packet. The packet's
    // position, length and flags have not been changed yet.
    ReleasePacket(destination);
    return encoded;
  }
  destination->pos = room;
  destination->length = written;
  destination->pts = frame->pts;
  destination->eos = frame->eos != 0;
  // A caller may reuse a packet that an earlier split marked, so both flags are cleared before
  // queueing.
  destination->partition = false;
  destination->eoi = false;
  QueueOutput(destination, ours, rkemu::ShouldFail(rkemu::FaultPoint::kMppEncPartition));
  return MPP_OK;
}

// Takes over one reference to the packet, which the queue then holds. A payload under three bytes
// is never split, as its pieces would be empty.
void EncoderSession::QueueOutput(Packet* packet, bool ours, bool split) {
  if (split && packet->length >= kPartitionCount) {
    // As on the hardware: our own partition packets first, then the packet the
    // frame named, holding the last part and carrying eoi.
    const size_t piece = packet->length / kPartitionCount;
    // The copies must be made before pos moves, because their offsets count from it. A payload of
    // 1000 bytes gives two copies of 333.
    for (size_t i = 0; i + 1 < kPartitionCount; ++i)
      outputs_.push_back(Output{CopyPartition(*packet, piece * i, piece), true});
    // The remainder of the division stays in the last part: for 1000 bytes, pos advances by 666
    // and 334 remain.
    const size_t sent = piece * (kPartitionCount - 1);
    packet->pos += sent;
    packet->length -= sent;
    packet->partition = true;
    packet->eoi = true;
  }
  outputs_.push_back(Output{packet, ours});
}

// Hands out the oldest output. When the queue is empty, a timeout of 0 returns MPP_OK and any
// other value MPP_ERR_TIMEOUT at once, both without writing to `packet`.
MPP_RET EncoderSession::GetPacket(int timeout_ms, MppPacket* packet) {
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppEncGetPacket)) return MPP_NOK;
  // A success that names no packet; what is queued stays queued.
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppEncNoPacket)) return MPP_OK;
  while (!outputs_.empty()) {
    const Output output = outputs_.front();
    outputs_.pop_front();
    if (!output.ours) {
      // A count of 1 means that only the queue still holds the packet. It must be read before the
      // release, which may free the packet; the loop then tries the next output.
      const bool abandoned = output.packet->refs.load() == 1;
      ReleasePacket(output.packet);  // the caller keeps its own reference
      if (abandoned) continue;
    }
    *packet = output.packet;
    return MPP_OK;
  }
  // Every frame is encoded inside encode_put_frame, so with nothing queued
  // nothing can arrive: a blocking wait would never end.
  return timeout_ms == 0 ? MPP_OK : MPP_ERR_TIMEOUT;
}

void EncoderSession::DropOutputs() {
  // Each entry holds exactly one reference, whether the packet is ours or the caller's, so one
  // release apiece is right.
  for (const Output& output : outputs_) ReleasePacket(output.packet);
  outputs_.clear();
}

// Outputs not yet fetched are lost, but the settings and header mode stay, so frames can follow
// without another SetConfig.
void EncoderSession::Reset() {
  DropOutputs();
  video_.reset();  // the next frame starts a new stream with an IDR frame
}

}  // namespace rkemu::mpp
