// The emulated media platform driven through its C API the way the codec
// wrappers drive it: encode pattern pictures, decode them back, and check the
// stream structure, the control flow of the decoder and every fault point.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/emulation_version.h"
#include "platform/emulated/mpp/internal/diagnostics.h"
#include "platform/mpp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Rounds up by integer division, for a positive `to` and a value that is not negative. 180 to 16
// gives (180 + 15) / 16 = 12, then 12 * 16 = 192, and a value that is already a multiple stays as
// it is.
int Align(int value, int to) { return (value + to - 1) / to * to; }

// Names starting with a dot are skipped, which leaves out "." and "..". The descriptor that
// opendir holds is itself listed, so the result is one higher than without the call. That cancels
// out when two results are compared, which is how the resource test uses it.
int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// A fixed mixing function with no state, so grain and garbage bytes are the same in every run and
// a picture can be made again for comparison. The multiplications are meant to wrap at 32 bits,
// hence the unsigned type. An input of 0 gives 0.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

// Smooth shading, a moving block and `noise` levels of per-frame grain, so
// that rate control has real work when `noise` is large.
void FillPattern(uint8_t* base, int width, int height, int hor, int ver, int index, int noise) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The shading starts at 40 and stays just under the block's 220: at 320x180 the last pixel
      // gets 40 + 119 + 59 = 218.
      int value = 40 + (x * 120) / width + (y * 60) / height;
      // The block moves 7 pixels per picture and wraps at half the width, so with its width of a
      // quarter it stays inside the picture. At width 64, index 5 gives 35 % 32 = 3. The inner
      // choice keeps the modulus from being 0 for widths below 2.
      const int bx = (index * 7) % (width / 2 > 0 ? width / 2 : 1);
      if (x >= bx && x < bx + width / 4 && y >= height / 4 && y < height / 2) value = 220;
      // The remainder lies in 0 to 2 * noise, so subtracting noise centres it: a noise of 12 gives
      // -12 to 12. The cast to int has to come before the subtraction, since the hash is unsigned
      // and would wrap below zero.
      if (noise > 0)
        value += static_cast<int>(Hash(x + y * 8192u + index * 77777u) % (2 * noise + 1)) - noise;
      // Grain can leave the byte range, for instance 220 + 40 = 260 in the block, so the value is
      // clamped before the cast, which would otherwise wrap 260 to 4.
      base[y * hor + x] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
  }
  // Chroma starts after `ver` rows, not `height` rows. For 320x180 with 192 aligned rows that is
  // byte 61440. Taking the height instead would put chroma into the padding rows below the luma.
  uint8_t* uv = base + static_cast<size_t>(hor) * ver;
  // An odd height rounds up to one more chroma row. Each row interleaves two bytes per 2x2 block
  // at the luma stride. The divisors are not 0 here, because the loops do not run for a width
  // below 2 or a height of 0.
  for (int y = 0; y < (height + 1) / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      uv[y * hor + 2 * x] = static_cast<uint8_t>(90 + (x * 60) / (width / 2));
      uv[y * hor + 2 * x + 1] = static_cast<uint8_t>(160 - (y * 50) / ((height + 1) / 2));
    }
  }
}

// Peak signal-to-noise ratio in dB over the bytes of `a`; `b` must be at least as long. A
// difference of 1 in every byte gives a mean square error of 1 and about 48.1 dB.
double LumaPsnr(const Bytes& a, const Bytes& b) {
  double error = 0;
  for (size_t i = 0; i < a.size(); ++i) error += (a[i] - b[i]) * double(a[i] - b[i]);
  // Identical pictures would divide by zero below, so they get a fixed high value. An empty `a`
  // also ends here with 99, so callers must check that there is a picture before they trust the
  // result.
  if (error == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (error / static_cast<double>(a.size())));
}

// The reference for a decoded picture: it draws the same pattern with the same aligned strides as
// EncoderRig, then drops the padding. Rows end up packed at `width`, the layout ReadPicture
// produces, so LumaPsnr can compare the two byte by byte.
Bytes PatternLuma(int width, int height, int index, int noise) {
  const int hor = Align(width, 16), ver = Align(height, 16);
  Bytes picture(static_cast<size_t>(hor) * ver * 3 / 2);
  FillPattern(picture.data(), width, height, hor, ver, index, noise);
  Bytes luma(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) std::memcpy(&luma[y * width], &picture[y * hor], width);
  return luma;
}

// NAL unit types of an Annex B stream.
std::vector<int> NalTypes(const Bytes& stream, bool hevc) {
  std::vector<int> types;
  // The bound keeps the header byte at i + 3 inside the stream, so a start code at the very end
  // with nothing behind it is ignored. A four-byte start code matches too, from its second zero.
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      const uint8_t header = stream[i + 3];
      // H.265 keeps the type in the six bits above the lowest one, H.264 in the low five bits. So
      // 0x42 gives 33 in H.265 and 0x67 gives 7 in H.264, both sequence parameter sets.
      types.push_back(hevc ? (header >> 1) & 0x3f : header & 0x1f);
      // Together with the loop's own increment this moves on to the header byte, past the start
      // code just matched.
      i += 2;
    }
  }
  return types;
}

// True when at least one type is among the wanted ones, so a caller can pass alternatives, such as
// the two H.265 IDR types. An empty list on either side gives false.
bool Has(const std::vector<int>& types, const std::vector<int>& wanted) {
  for (int type : types)
    for (int want : wanted)
      if (type == want) return true;
  return false;
}

struct EncoderOptions {
  // The defaults describe a small 64x48 JPEG encoder. Several tests use them unchanged and size
  // their decoder buffers with literal 64 * 48, so a new default size has to be carried over to
  // those tests.
  MppCodingType coding = MPP_VIDEO_CodingMJPEG;
  int width = 64;
  int height = 48;
  int fps = 30;
  int bitrate = 1000000;
  int gop = -1;  // -1: twice the frame rate
  int header_mode = MPP_ENC_HEADER_MODE_EACH_IDR;
  int level = 0;  // 0: 42 for H.264, 120 for H.265
};

// The encoder wrapper's sequence of calls, minus its logging.
class EncoderRig {
 public:
  explicit EncoderRig(const EncoderOptions& options) : o_(options) {
    hor_ = Align(o_.width, 16);
    ver_ = Align(o_.height, 16);
    // One size serves both the input picture and the output packet: the 16-aligned sides are
    // aligned again to 64, at one and a half bytes per pixel. For 64x48 this is 64 * 64 * 3 / 2 =
    // 6144 bytes.
    size_ = static_cast<size_t>(Align(ver_, 64)) * Align(hor_, 64) * 3 / 2;
  }
  ~EncoderRig() { Close(); }

  // Stops at the first failing call and returns its code. What was made up to then stays in the
  // members, and Close releases it, so a rig whose Open failed can simply go out of scope. The
  // other methods need an Open that succeeded.
  MPP_RET Open() {
    MPP_RET ret = mpp_buffer_group_get_internal(&group_, MPP_BUFFER_TYPE_DRM);
    if (ret == MPP_OK) ret = mpp_buffer_get(group_, &frame_buffer_, size_);
    if (ret == MPP_OK) ret = mpp_buffer_get(group_, &packet_buffer_, size_);
    if (ret == MPP_OK) ret = mpp_create(&ctx_, &mpi_);
    if (ret != MPP_OK) return ret;
    // With blocking output, a retrieval that finds nothing ends in MPP_ERR_TIMEOUT rather than in
    // success with a null packet. The tests that look for an empty encoder queue depend on this.
    RK_S32 timeout = MPP_POLL_BLOCK;
    mpi_->control(ctx_, MPP_SET_OUTPUT_TIMEOUT, &timeout);
    ret = mpp_init(ctx_, MPP_CTX_ENC, o_.coding);
    if (ret == MPP_OK) ret = mpp_enc_cfg_init(&cfg_);
    if (ret != MPP_OK) return ret;
    Set("prep:width", o_.width);
    Set("prep:height", o_.height);
    // The strides given here must be those that WritePattern draws with and Encode puts on each
    // frame, so all three take them from the same members.
    Set("prep:hor_stride", hor_);
    Set("prep:ver_stride", ver_);
    Set("prep:format", MPP_FMT_YUV420SP);
    Set("codec:type", o_.coding);
    if (o_.coding == MPP_VIDEO_CodingMJPEG) {
      Set("rc:mode", 2);
      Set("jpeg:q_factor", 80);
      Set("jpeg:qf_max", 90);
      Set("jpeg:qf_min", 70);
    } else {
      Set("rc:mode", 1);
      Set("rc:fps_out_num", o_.fps);
      Set("rc:fps_out_denorm", 1);
      // A gop of 0 is passed on as it is; only a negative value selects the default, which at 30
      // frames per second is 60 pictures.
      Set("rc:gop", o_.gop >= 0 ? o_.gop : 2 * o_.fps);
      Set("rc:bps_target", o_.bitrate);
      // The limits lie a sixteenth above and below the target: 1000000 gives 1062500 and 937500.
      // The sum of 17 times the bitrate is formed in int, so the bitrate must stay at or below
      // about 126 million.
      Set("rc:bps_max", (o_.bitrate * 16 + o_.bitrate) / 16);
      Set("rc:bps_min", (o_.bitrate * 16 - o_.bitrate) / 16);
      mpp_enc_cfg_set_u32(cfg_, "rc:drop_mode", 0);
      Set("rc:qp_init", -1);
      Set("rc:qp_max", 51);
      Set("rc:qp_min", 10);
      Set("rc:qp_ip", 2);
      if (o_.coding == MPP_VIDEO_CodingAVC) {
        Set("h264:profile", 100);
        Set("h264:level", o_.level != 0 ? o_.level : 42);
        Set("h264:cabac_en", 1);
        Set("h264:trans8x8", 1);
      } else {
        Set("h265:level", o_.level != 0 ? o_.level : 120);
      }
    }
    // The values set so far only fill the configuration object; this call hands them to the
    // context, and a refused combination shows up here. JPEG is finished at this point, as the
    // header mode concerns the parameter sets of H.264 and H.265.
    ret = mpi_->control(ctx_, MPP_ENC_SET_CFG, cfg_);
    if (ret != MPP_OK || o_.coding == MPP_VIDEO_CodingMJPEG) return ret;
    RK_S32 mode = o_.header_mode;
    return mpi_->control(ctx_, MPP_ENC_SET_HEADER_MODE, &mode);
  }

  // Releases in reverse dependence: the context first, while the buffers it may refer to still
  // exist, then the buffers, then the group they came from. The null checks cover an Open that
  // stopped half way, and the nulling below lets the destructor run after an explicit call.
  void Close() {
    if (ctx_ != nullptr) mpp_destroy(ctx_);
    if (cfg_ != nullptr) mpp_enc_cfg_deinit(cfg_);
    if (frame_buffer_ != nullptr) mpp_buffer_put(frame_buffer_);
    if (packet_buffer_ != nullptr) mpp_buffer_put(packet_buffer_);
    if (group_ != nullptr) mpp_buffer_group_put(group_);
    ctx_ = nullptr;
    cfg_ = nullptr;
    frame_buffer_ = packet_buffer_ = nullptr;
    group_ = nullptr;
  }

  // Overwrites the one input buffer of the rig. The picture stays there until the next call, so
  // several calls of Encode without a new pattern encode the same picture, which the fault tests
  // use to compare streams.
  void WritePattern(int index, int noise = 0) {
    FillPattern(static_cast<uint8_t*>(mpp_buffer_get_ptr(frame_buffer_)), o_.width, o_.height, hor_,
                ver_, index, noise);
  }

  MPP_RET Header(Bytes* out) {
    out->clear();
    MppPacket packet = nullptr;
    // Wraps the same buffer that Encode writes its packets to, so the header is copied out before
    // the packet is released and must not be fetched while an encoded picture still waits there.
    mpp_packet_init_with_buffer(&packet, packet_buffer_);
    // Starting from length 0 means the length read afterwards covers what the control call put in.
    mpp_packet_set_length(packet, 0);
    const MPP_RET ret = mpi_->control(ctx_, MPP_ENC_GET_HDR_SYNC, packet);
    auto* pos = static_cast<uint8_t*>(mpp_packet_get_pos(packet));
    out->assign(pos, pos + mpp_packet_get_length(packet));
    mpp_packet_deinit(&packet);
    return ret;
  }

  // Encodes the picture in the input buffer. `pieces` counts the packets it came in.
  MPP_RET Encode(RK_S64 pts, Bytes* out, int* pieces = nullptr, MppPacket destination = nullptr) {
    out->clear();
    MppFrame frame = nullptr;
    mpp_frame_init(&frame);
    mpp_frame_set_width(frame, o_.width);
    mpp_frame_set_height(frame, o_.height);
    mpp_frame_set_hor_stride(frame, hor_);
    mpp_frame_set_ver_stride(frame, ver_);
    mpp_frame_set_fmt(frame, MPP_FMT_YUV420SP);
    mpp_frame_set_buffer(frame, frame_buffer_);
    mpp_frame_set_pts(frame, pts);
    // Without a destination the rig makes a packet over its own buffer and frees it. A packet
    // passed in stays the caller's on every path, including failures.
    MppPacket packet = destination;
    if (packet == nullptr) {
      mpp_packet_init_with_buffer(&packet, packet_buffer_);
      mpp_packet_set_length(packet, 0);
    }
    // The output packet travels in the frame's metadata, so it has to be attached before the frame
    // is put.
    mpp_meta_set_packet(mpp_frame_get_meta(frame), KEY_OUTPUT_PACKET, packet);
    MPP_RET ret = mpi_->encode_put_frame(ctx_, frame);
    // The frame handle is given up whether or not the put succeeded. The picture itself stays in
    // the rig's input buffer.
    mpp_frame_deinit(&frame);
    if (ret != MPP_OK) {
      if (destination == nullptr) mpp_packet_deinit(&packet);
      return ret;
    }
    // The loop overwrites `packet` with each retrieval, so the original handle is kept to tell the
    // packet named by the frame from extra partitions.
    const MppPacket named = packet;
    retrieved_.clear();
    int count = 0;
    for (;;) {
      ret = mpi_->encode_get_packet(ctx_, &packet);
      // A failed retrieval leaves what was queued where it is, and `pieces` untouched. The caller
      // then has to fetch and release it, or release its own destination packet, as
      // EncoderFaultPoints does.
      if (ret != MPP_OK) return ret;
      // Success with no packet means that the output is not there yet, so the loop asks again; the
      // picture stays queued meanwhile.
      if (packet == nullptr) continue;
      ++count;
      retrieved_.push_back(
          {packet == named, mpp_packet_is_partition(packet) != 0, mpp_packet_is_eoi(packet) != 0});
      auto* pos = static_cast<uint8_t*>(mpp_packet_get_pos(packet));
      out->insert(out->end(), pos, pos + mpp_packet_get_length(packet));
      // Read before the packet is released below. A whole picture is not a partition and ends the
      // loop at once, while a partitioned one goes on until the piece with eoi.
      const bool more = mpp_packet_is_partition(packet) && !mpp_packet_is_eoi(packet);
      if (packet != destination) mpp_packet_deinit(&packet);
      if (!more) break;
    }
    if (pieces != nullptr) *pieces = count;
    return MPP_OK;
  }

  // What the last Encode retrieved, in order.
  struct Retrieved {
    bool named;  // the packet the frame named
    bool partition;
    bool eoi;
    // Lets a test compare the whole retrieval order of a picture with one expected vector.
    bool operator==(const Retrieved& o) const {
      return named == o.named && partition == o.partition && eoi == o.eoi;
    }
  };
  // Filled anew by each Encode whose put succeeds. If the put fails, the list of the Encode before
  // it is still here.
  const std::vector<Retrieved>& retrieved() const { return retrieved_; }

  MppCtx ctx() const { return ctx_; }
  MppApi* mpi() const { return mpi_; }

 private:
  void Set(const char* key, int value) {
    // The assertion leaves this helper only, not Open. A refused key is recorded as a test failure
    // and Open continues with the remaining keys.
    ASSERT_EQ(mpp_enc_cfg_set_s32(cfg_, key, value), MPP_OK) << key;
  }

  EncoderOptions o_;
  int hor_ = 0;
  int ver_ = 0;
  size_t size_ = 0;
  MppCtx ctx_ = nullptr;
  MppApi* mpi_ = nullptr;
  MppEncCfg cfg_ = nullptr;
  MppBufferGroup group_ = nullptr;
  MppBuffer frame_buffer_ = nullptr;
  MppBuffer packet_buffer_ = nullptr;
  std::vector<Retrieved> retrieved_;
};

// Picture i is drawn with pattern index i and becomes element i of the result, so tests can
// rebuild the source with PatternLuma. The checks are EXPECT because the ASSERT macros return
// without a value and cannot be used in a function that returns one.
std::vector<Bytes> EncodeSequence(const EncoderOptions& options, int frames, int noise = 0) {
  EncoderRig rig(options);
  EXPECT_EQ(rig.Open(), MPP_OK);
  std::vector<Bytes> stream;
  for (int i = 0; i < frames; ++i) {
    rig.WritePattern(i, noise);
    Bytes bytes;
    EXPECT_EQ(rig.Encode(i * 33, &bytes), MPP_OK);
    stream.push_back(bytes);
  }
  return stream;
}

struct Picture {
  int width = 0;
  int height = 0;
  // Packed rows without stride padding; empty when the frame had no buffer or was flagged with an
  // error.
  Bytes luma;
  RK_U32 errinfo = 0;
  bool has_buffer = false;
  bool eos = false;
};

// Copies what the tests look at, so the result stays valid after the frame is released and its
// buffer is used again. It does not take over the frame.
Picture ReadPicture(MppFrame frame) {
  Picture picture;
  picture.width = static_cast<int>(mpp_frame_get_width(frame));
  picture.height = static_cast<int>(mpp_frame_get_height(frame));
  picture.errinfo = mpp_frame_get_errinfo(frame);
  picture.eos = mpp_frame_get_eos(frame) != 0;
  MppBuffer buffer = mpp_frame_get_buffer(frame);
  picture.has_buffer = buffer != nullptr;
  if (buffer != nullptr && picture.errinfo == 0) {
    const auto* base = static_cast<const uint8_t*>(mpp_buffer_get_ptr(buffer));
    const int hor = static_cast<int>(mpp_frame_get_hor_stride(frame));
    // Steps by the decoder's stride but copies `width` bytes per row, which removes the padding at
    // the right; rows below the height are not read.
    for (int y = 0; y < picture.height; ++y)
      picture.luma.insert(picture.luma.end(), base + y * hor, base + y * hor + picture.width);
  }
  return picture;
}

// The H.264/H.265 decode loop: packets wrap the caller's bytes, pictures come
// in buffers of an external group handed over at the info change.
class StreamDecoderRig {
 public:
  explicit StreamDecoderRig(MppCodingType coding) {
    EXPECT_EQ(mpp_create(&ctx_, &mpi_), MPP_OK);
    EXPECT_EQ(mpp_init(ctx_, MPP_CTX_DEC, coding), MPP_OK);
    MppDecCfg cfg = nullptr;
    mpp_dec_cfg_init(&cfg);
    // The configuration is read first, changed in one place and set again, so the other settings
    // keep the values the context gave.
    EXPECT_EQ(mpi_->control(ctx_, MPP_DEC_GET_CFG, cfg), MPP_OK);
    // Lets the parser look for picture borders in the data itself. A consequence seen in the tests
    // is that a picture comes out after the following one has begun or the stream has ended.
    mpp_dec_cfg_set_u32(cfg, "base:split_parse", 1);
    EXPECT_EQ(mpi_->control(ctx_, MPP_DEC_SET_CFG, cfg), MPP_OK);
    mpp_dec_cfg_deinit(cfg);
  }
  ~StreamDecoderRig() {
    // The context goes before the group, because the group supplies its output buffers.
    mpi_->reset(ctx_);
    mpp_destroy(ctx_);
    if (group_ != nullptr) mpp_buffer_group_put(group_);
  }

  // Takes a non-const reference because the packet points straight at these bytes; no copy is made
  // here. The packet handle is released even when the put fails, so after MPP_ERR_BUFFER_FULL the
  // caller can call again with the same bytes.
  MPP_RET Put(Bytes& bytes, bool eos) {
    MppPacket packet = nullptr;
    mpp_packet_init(&packet, bytes.data(), bytes.size());
    if (eos) mpp_packet_set_eos(packet);
    const MPP_RET ret = mpi_->decode_put_packet(ctx_, packet);
    mpp_packet_deinit(&packet);
    return ret;
  }

  // Must be called with the info change frame before it is released, since the buffer size comes
  // from it. The first change creates the group and hands it over; a later one empties the same
  // group for the new size. Ready is signalled last, because pictures may take buffers from the
  // group from then on.
  void AcknowledgeInfoChange(MppFrame frame) {
    info_changes_.push_back(ReadPicture(frame));
    // An entry here records the announced size and flags; pixels are not wanted.
    info_changes_.back().luma.clear();
    if (group_ == nullptr) {
      mpp_buffer_group_get_internal(&group_, MPP_BUFFER_TYPE_DRM);
      mpi_->control(ctx_, MPP_DEC_SET_EXT_BUF_GROUP, group_);
    } else {
      mpp_buffer_group_clear(group_);
    }
    mpp_buffer_group_limit_config(group_, mpp_frame_get_buf_size(frame), 12);
    mpi_->control(ctx_, MPP_DEC_SET_INFO_CHANGE_READY, nullptr);
  }

  // Collects pictures until `empties` retrievals in a row give nothing or a
  // frame carries eos.
  void Drain(int empties) {
    // The bound is inclusive, so Drain(1) ends after two empty answers in a row: the count goes
    // from 0 to 1, the loop runs once more, and 2 stops it. A frame of either kind sets the count
    // back to 0.
    for (int empty = 0; empty <= empties;) {
      MppFrame frame = nullptr;
      const MPP_RET ret = mpi_->decode_get_frame(ctx_, &frame);
      // Errors count like empty answers, so a decoder that keeps failing cannot hold the loop
      // forever.
      if (ret != MPP_OK || frame == nullptr) {
        ++empty;
        continue;
      }
      empty = 0;
      if (mpp_frame_get_info_change(frame)) {
        AcknowledgeInfoChange(frame);
        mpp_frame_deinit(&frame);
        continue;
      }
      pictures_.push_back(ReadPicture(frame));
      mpp_frame_deinit(&frame);
      if (pictures_.back().eos) return;
    }
  }

  // Retrieves after every put, which keeps the packet queue from filling and handles the info
  // change as soon as it appears. The last packet carries eos and gets a longer drain, which
  // normally ends early at the eos picture. An empty list puts nothing and therefore sends no eos.
  void DecodeAll(std::vector<Bytes>& packets) {
    for (size_t i = 0; i < packets.size(); ++i) {
      ASSERT_EQ(Put(packets[i], i + 1 == packets.size()), MPP_OK);
      Drain(i + 1 == packets.size() ? 50 : 1);
    }
  }

  MppCtx ctx_ = nullptr;
  MppApi* mpi_ = nullptr;
  MppBufferGroup group_ = nullptr;
  std::vector<Picture> pictures_;
  std::vector<Picture> info_changes_;
};

// The MJPEG decode loop: each packet is copied into a buffer of its own and
// names the output frame that the picture is decoded into.
class MjpegDecoderRig {
 public:
  // `output_bytes` is the size of the buffer that pictures are decoded into. If it is too small
  // for a picture, the decoder answers with an info change instead.
  explicit MjpegDecoderRig(size_t output_bytes) {
    EXPECT_EQ(mpp_create(&ctx_, &mpi_), MPP_OK);
    EXPECT_EQ(mpp_init(ctx_, MPP_CTX_DEC, MPP_VIDEO_CodingMJPEG), MPP_OK);
    mpp_buffer_group_get_internal(&input_group_, MPP_BUFFER_TYPE_DRM);
    mpp_buffer_group_get_internal(&frame_group_, MPP_BUFFER_TYPE_DRM);
    NewOutputFrame(output_bytes);
  }
  ~MjpegDecoderRig() {
    // Packet and frame hold buffers of the two groups, so they go first, then the context, and the
    // groups last.
    if (packet_ != nullptr) mpp_packet_deinit(&packet_);
    mpp_frame_deinit(&output_frame_);
    mpi_->reset(ctx_);
    mpp_destroy(ctx_);
    mpp_buffer_group_put(frame_group_);
    mpp_buffer_group_put(input_group_);
  }

  // The output frame the wrapper makes at open and again at an info change.
  void NewOutputFrame(size_t bytes) {
    // The old frame is released first so that its buffer is back in the group before the group is
    // cleared and limited to the new size.
    if (output_frame_ != nullptr) mpp_frame_deinit(&output_frame_);
    mpp_buffer_group_clear(frame_group_);
    mpp_buffer_group_limit_config(frame_group_, bytes, 4);
    MppBuffer buffer = nullptr;
    EXPECT_EQ(mpp_buffer_get(frame_group_, &buffer, bytes), MPP_OK);
    mpp_frame_init(&output_frame_);
    mpp_frame_set_buffer(output_frame_, buffer);
    // The frame keeps the buffer through its own reference, so ours is dropped here and the buffer
    // lives as long as the frame.
    mpp_buffer_put(buffer);
  }

  // The packet stays in `packet_` after the call, also when the put fails. Before the next Put it
  // has to be given back, either by Get through the metadata or by the caller, because the member
  // holds just one packet and would be overwritten.
  MPP_RET Put(const Bytes& bytes, bool eos = false, RK_S64 pts = 0) {
    MppBuffer buffer = nullptr;
    EXPECT_EQ(mpp_buffer_get(input_group_, &buffer, bytes.size()), MPP_OK);
    mpp_buffer_write(buffer, 0, const_cast<uint8_t*>(bytes.data()), bytes.size());
    mpp_packet_init_with_buffer(&packet_, buffer);
    mpp_buffer_put(buffer);
    mpp_packet_set_length(packet_, bytes.size());
    mpp_packet_set_pts(packet_, pts);
    if (eos) mpp_packet_set_eos(packet_);
    // Names the frame to decode into. It must be in the metadata before the put, and the same
    // frame is named again for each packet, so a picture must be read before the next one is
    // decoded.
    mpp_meta_set_frame(mpp_packet_get_meta(packet_), KEY_OUTPUT_FRAME, output_frame_);
    return mpi_->decode_put_packet(ctx_, packet_);
  }

  // One retrieval; gives the input packet back as the wrapper does.
  MPP_RET Get(MppFrame* frame) {
    *frame = nullptr;
    const MPP_RET ret = mpi_->decode_get_frame(ctx_, frame);
    if (ret == MPP_OK && *frame != nullptr) {
      // The returned frame carries the input packet in its metadata. Clearing `packet_` before the
      // release keeps the destructor and Decode from releasing the same packet a second time.
      MppPacket named = nullptr;
      mpp_meta_get_packet(mpp_frame_get_meta(*frame), KEY_INPUT_PACKET, &named);
      if (named != nullptr) {
        EXPECT_EQ(named, packet_);
        if (named == packet_) packet_ = nullptr;
        mpp_packet_deinit(&named);
      }
    }
    return ret;
  }

  // Put one packet and retrieve its picture.
  Picture Decode(const Bytes& bytes, bool eos = false) {
    EXPECT_EQ(Put(bytes, eos), MPP_OK);
    MppFrame frame = nullptr;
    EXPECT_EQ(Get(&frame), MPP_OK);
    EXPECT_EQ(frame, output_frame_);
    Picture picture = frame != nullptr ? ReadPicture(frame) : Picture{};
    if (packet_ != nullptr) mpp_packet_deinit(&packet_);
    return picture;
  }

  MppCtx ctx_ = nullptr;
  MppApi* mpi_ = nullptr;
  MppBufferGroup input_group_ = nullptr;
  MppBufferGroup frame_group_ = nullptr;
  MppFrame output_frame_ = nullptr;
  MppPacket packet_ = nullptr;
};

class EmulatedMppTest : public ::testing::Test {
 protected:
  // Armed faults outlive a single call, so they are cleared before a test as well as after it. A
  // test that arms one without a scope, or stops at an assertion, cannot disturb the next.
  void SetUp() override { rkemu::ClearFaults(); }
  void TearDown() override { rkemu::ClearFaults(); }
};

// ---- round trips ----

struct RoundTripCase {
  MppCodingType coding;
  // EncoderRig does not pass the bitrate on for JPEG, so the JPEG case leaves it at 0.
  int bitrate;
  double min_psnr;
};

class RoundTripTest : public EmulatedMppTest,
                      public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, DecodedPicturesMatchTheSource) {
  const RoundTripCase c = GetParam();
  EncoderOptions options;
  options.coding = c.coding;
  options.width = 320;
  options.height = 180;  // not a multiple of 16
  options.bitrate = c.bitrate;
  constexpr int kFrames = 8;
  std::vector<Bytes> stream = EncodeSequence(options, kFrames);
  ASSERT_EQ(stream.size(), static_cast<size_t>(kFrames));

  std::vector<Picture> pictures;
  if (c.coding == MPP_VIDEO_CodingMJPEG) {
    // Room for 20 by 12 blocks of 16x16 pixels at 4 bytes each, 245760 bytes. An aligned 320x192
    // picture needs 92160 at one and a half bytes per pixel, so no info change comes up in this
    // loop.
    MjpegDecoderRig decoder(16 * 16 * 4 * 20 * 12);
    for (const Bytes& packet : stream)
      pictures.push_back(decoder.Decode(packet, &packet == &stream.back()));
  } else {
    StreamDecoderRig decoder(c.coding);
    decoder.DecodeAll(stream);
    // One size throughout the stream means a single info change at its start.
    ASSERT_EQ(decoder.info_changes_.size(), 1u);
    EXPECT_EQ(decoder.info_changes_[0].width, 320);
    EXPECT_EQ(decoder.info_changes_[0].height, 180);
    pictures = decoder.pictures_;
  }
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(pictures[i].eos, i + 1 == kFrames) << i;
    // Has to precede the quality check: a flagged picture has empty luma, for which LumaPsnr
    // returns 99, and the comparison below would pass.
    ASSERT_EQ(pictures[i].errinfo, 0u) << i;
    ASSERT_EQ(pictures[i].width, 320);
    ASSERT_EQ(pictures[i].height, 180);
    EXPECT_GE(LumaPsnr(pictures[i].luma, PatternLuma(320, 180, i, 0)), c.min_psnr) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTripTest,
                         ::testing::Values(RoundTripCase{MPP_VIDEO_CodingMJPEG, 0, 35.0},
                                           RoundTripCase{MPP_VIDEO_CodingAVC, 800000, 30.0},
                                           RoundTripCase{MPP_VIDEO_CodingHEVC, 800000, 30.0}));

// ---- stream structure ----

struct HeaderCase {
  MppCodingType coding;
  int header_mode;
};

class StreamStructureTest : public EmulatedMppTest,
                            public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(StreamStructureTest, IdrEveryGopWithParameterSetsAsTheHeaderModeSays) {
  const HeaderCase c = GetParam();
  const bool hevc = c.coding == MPP_VIDEO_CodingHEVC;
  // H.265 has two IDR types, with and without leading pictures, and either is accepted. H.264 has
  // one.
  const std::vector<int> idr = hevc ? std::vector<int>{19, 20} : std::vector<int>{5};
  const std::vector<int> sps = hevc ? std::vector<int>{33} : std::vector<int>{7};
  EncoderOptions options;
  options.coding = c.coding;
  // Short enough for three IDR pictures in ten frames, at 0, 4 and 8. The `i % 4` in the loop must
  // follow this value.
  options.gop = 4;
  options.header_mode = c.header_mode;
  EncoderRig rig(options);
  ASSERT_EQ(rig.Open(), MPP_OK);

  Bytes header;
  // The parameter sets must be available on request in both header modes, before a picture has
  // been encoded.
  ASSERT_EQ(rig.Header(&header), MPP_OK);
  const std::vector<int> header_types = NalTypes(header, hevc);
  EXPECT_TRUE(Has(header_types, sps));
  EXPECT_TRUE(Has(header_types, {hevc ? 34 : 8}));  // PPS

  for (int i = 0; i < 10; ++i) {
    rig.WritePattern(i);
    Bytes frame;
    ASSERT_EQ(rig.Encode(i, &frame), MPP_OK);
    const std::vector<int> types = NalTypes(frame, hevc);
    const bool want_idr = i % 4 == 0;
    EXPECT_EQ(Has(types, idr), want_idr) << "frame " << i;
    // With the default mode the pictures carry no parameter sets here, not even the IDR ones, so a
    // receiver depends on the separately fetched header.
    EXPECT_EQ(Has(types, sps), want_idr && c.header_mode == MPP_ENC_HEADER_MODE_EACH_IDR)
        << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StreamStructureTest,
    ::testing::Values(HeaderCase{MPP_VIDEO_CodingAVC, MPP_ENC_HEADER_MODE_EACH_IDR},
                      HeaderCase{MPP_VIDEO_CodingHEVC, MPP_ENC_HEADER_MODE_EACH_IDR},
                      HeaderCase{MPP_VIDEO_CodingAVC, MPP_ENC_HEADER_MODE_DEFAULT}));

TEST_F(EmulatedMppTest, H264BitrateAt1080pStaysWithin15PercentOfTarget) {
  EncoderOptions options;
  options.coding = MPP_VIDEO_CodingAVC;
  options.width = 1920;
  options.height = 1080;
  options.bitrate = 4000000;
  constexpr int kFrames = 60;
  size_t bytes = 0;
  // Grain of 12 levels gives the encoder more detail than it can keep at this rate, so the target
  // rather than the content sets the size.
  for (const Bytes& frame : EncodeSequence(options, kFrames, 12)) bytes += frame.size();
  // 60 pictures at 30 per second last two seconds, so 4 Mbit/s means about 1000000 bytes in total,
  // and the test accepts 150000 either way.
  const double bps = static_cast<double>(bytes) * 8.0 * options.fps / kFrames;
  EXPECT_NEAR(bps, options.bitrate, options.bitrate * 0.15);
}

TEST_F(EmulatedMppTest, LevelTooLowForThePictureStillEncodes) {
  // Level 1 admits pictures of at most 36864 luma samples; 320x180 has more.
  EncoderOptions options;
  options.coding = MPP_VIDEO_CodingHEVC;
  options.width = 320;
  options.height = 180;
  // H.265 writes a level as thirty times its number, so 30 is level 1 and the rig's default of 120
  // is level 4. The picture has 57600 samples.
  options.level = 30;
  const std::vector<Bytes> stream = EncodeSequence(options, 1);
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_FALSE(stream[0].empty());
}

TEST_F(EmulatedMppTest, FrameLargerThanItsPacketIsAnErrorNotAnOverflow) {
  EncoderOptions options;
  EncoderRig rig(options);
  ASSERT_EQ(rig.Open(), MPP_OK);
  // Heavy grain compresses badly, which makes sure that the picture does not fit in 200 bytes.
  rig.WritePattern(0, 40);
  // Twice the size the packet is told about. The second half is a guard area whose fill value
  // shows a write past the end.
  Bytes memory(400, 0xee);
  MppPacket small = nullptr;
  mpp_packet_init(&small, memory.data(), 200);
  mpp_packet_set_length(small, 0);
  Bytes out;
  EXPECT_NE(rig.Encode(0, &out, nullptr, small), MPP_OK);
  for (size_t i = 200; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xee) << i;
  // Encode leaves a destination packet to its caller, so it is released here after the failure.
  mpp_packet_deinit(&small);
  EXPECT_EQ(rig.Encode(1, &out), MPP_OK);  // still usable
  EXPECT_FALSE(out.empty());
}

TEST_F(EmulatedMppTest, EncoderRefusesBadConfigurations) {
  // Each case is one change to a configuration that is otherwise accepted, so a refusal can be
  // traced to its key. For example, a stride of 32 is less than the width of 64, the type differs
  // from the one the context was initialised with, and a minimum QP of 60 exceeds 51, the highest
  // in H.264.
  struct Case {
    const char* key;
    int value;
  } cases[] = {{"prep:hor_stride", 32}, {"prep:format", 5}, {"codec:type", MPP_VIDEO_CodingHEVC},
               {"rc:bps_target", 0},    {"rc:qp_min", 60},  {"h264:profile", 12}};
  for (const Case& c : cases) {
    MppCtx ctx = nullptr;
    MppApi* mpi = nullptr;
    ASSERT_EQ(mpp_create(&ctx, &mpi), MPP_OK);
    ASSERT_EQ(mpp_init(ctx, MPP_CTX_ENC, MPP_VIDEO_CodingAVC), MPP_OK);
    MppEncCfg cfg = nullptr;
    mpp_enc_cfg_init(&cfg);
    mpp_enc_cfg_set_s32(cfg, "prep:width", 64);
    mpp_enc_cfg_set_s32(cfg, "prep:height", 48);
    mpp_enc_cfg_set_s32(cfg, "rc:bps_target", 100000);
    // Set after the basic values so that it replaces them, as with the bitrate of 0. Storing the
    // value has to succeed; the refusal is expected when the whole configuration is applied.
    ASSERT_EQ(mpp_enc_cfg_set_s32(cfg, c.key, c.value), MPP_OK);
    EXPECT_NE(mpi->control(ctx, MPP_ENC_SET_CFG, cfg), MPP_OK) << c.key;
    mpp_enc_cfg_deinit(cfg);
    mpp_destroy(ctx);
  }
}

// ---- decoder control flow ----

TEST_F(EmulatedMppTest, InfoChangeHoldsPicturesUntilReadyAndEosEndsTheStream) {
  EncoderOptions options;
  options.coding = MPP_VIDEO_CodingAVC;
  options.width = 96;
  options.height = 72;
  std::vector<Bytes> stream = EncodeSequence(options, 4);
  StreamDecoderRig decoder(MPP_VIDEO_CodingAVC);
  // The parser knows a picture is complete when the next one starts.
  ASSERT_EQ(decoder.Put(stream[0], false), MPP_OK);
  ASSERT_EQ(decoder.Put(stream[1], false), MPP_OK);

  MppFrame frame = nullptr;
  // The size is announced before any picture comes out, although both packets are already in.
  ASSERT_EQ(decoder.mpi_->decode_get_frame(decoder.ctx_, &frame), MPP_OK);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(mpp_frame_get_info_change(frame));
  EXPECT_EQ(mpp_frame_get_width(frame), 96u);
  EXPECT_EQ(mpp_frame_get_height(frame), 72u);
  EXPECT_GE(mpp_frame_get_hor_stride(frame), 96u);
  EXPECT_GE(mpp_frame_get_ver_stride(frame), 72u);
  // The caller sizes its buffers from this number, so it must hold a full picture at the announced
  // strides: at least 96 * 72 * 3 / 2 = 10368 bytes.
  EXPECT_GE(mpp_frame_get_buf_size(frame),
            size_t{mpp_frame_get_hor_stride(frame)} * mpp_frame_get_ver_stride(frame) * 3 / 2);
  EXPECT_EQ(mpp_frame_get_buffer(frame), nullptr);

  // Nothing comes out before the caller says it is ready.
  MppFrame early = nullptr;
  EXPECT_EQ(decoder.mpi_->decode_get_frame(decoder.ctx_, &early), MPP_OK);
  EXPECT_EQ(early, nullptr);

  // Input is still taken while the decoder waits for the acknowledgement; only output is held
  // back.
  for (size_t i = 2; i < stream.size(); ++i)
    ASSERT_EQ(decoder.Put(stream[i], i + 1 == stream.size()), MPP_OK);
  // The buffer size is read from the frame, so it is released after this call.
  decoder.AcknowledgeInfoChange(frame);
  mpp_frame_deinit(&frame);
  decoder.Drain(5);
  ASSERT_EQ(decoder.pictures_.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(decoder.pictures_[i].has_buffer);
    // Four packets give four pictures, and the eos of the last packet arrives on the last picture
    // rather than on an extra frame.
    EXPECT_EQ(decoder.pictures_[i].eos, i == 3) << i;
  }
}

TEST_F(EmulatedMppTest, PicturesWaitForAFreeBufferOfTheGroup) {
  EncoderOptions options;
  options.coding = MPP_VIDEO_CodingAVC;
  std::vector<Bytes> stream = EncodeSequence(options, 3);
  StreamDecoderRig decoder(MPP_VIDEO_CodingAVC);
  // Three packets fit in the input queue without a retrieval in between. The address comparison
  // marks the last one with eos.
  for (Bytes& packet : stream) ASSERT_EQ(decoder.Put(packet, &packet == &stream.back()), MPP_OK);
  MppFrame frame = nullptr;
  ASSERT_EQ(decoder.mpi_->decode_get_frame(decoder.ctx_, &frame), MPP_OK);
  ASSERT_TRUE(frame != nullptr && mpp_frame_get_info_change(frame));
  decoder.AcknowledgeInfoChange(frame);
  // Narrows the limit of 12 that the acknowledgement has just set to a single buffer, before the
  // first picture takes one.
  mpp_buffer_group_limit_config(decoder.group_, mpp_frame_get_buf_size(frame), 1);
  mpp_frame_deinit(&frame);

  MppFrame held = nullptr;
  ASSERT_EQ(decoder.mpi_->decode_get_frame(decoder.ctx_, &held), MPP_OK);
  ASSERT_NE(held, nullptr);
  // A group with no free buffer is not an error: the call succeeds without a frame and the picture
  // waits.
  EXPECT_EQ(decoder.mpi_->decode_get_frame(decoder.ctx_, &frame), MPP_OK);
  EXPECT_EQ(frame, nullptr);  // the group's only buffer is still held
  // Releasing the frame returns its buffer to the group, and the waiting picture can be written.
  mpp_frame_deinit(&held);
  ASSERT_EQ(decoder.mpi_->decode_get_frame(decoder.ctx_, &frame), MPP_OK);
  EXPECT_NE(frame, nullptr);
  mpp_frame_deinit(&frame);
}

TEST_F(EmulatedMppTest, PutPacketAnswersBufferFullWhileItsQueueIsFull) {
  // These are JPEG bytes given to an H.264 decoder. That does not matter here, because the queue
  // counts packets, and the first four are accepted whatever they hold.
  std::vector<Bytes> stream = EncodeSequence(EncoderOptions{}, 1);
  StreamDecoderRig stream_decoder(MPP_VIDEO_CodingAVC);
  Bytes bytes = stream[0];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(stream_decoder.Put(bytes, false), MPP_OK);
  EXPECT_EQ(stream_decoder.Put(bytes, false), MPP_ERR_BUFFER_FULL);
  MppFrame frame = nullptr;
  stream_decoder.mpi_->decode_get_frame(stream_decoder.ctx_, &frame);  // consumes one packet
  if (frame != nullptr) mpp_frame_deinit(&frame);
  EXPECT_EQ(stream_decoder.Put(bytes, false), MPP_OK);
}

TEST_F(EmulatedMppTest, OutputTimeoutDecidesBetweenEmptyAnswerAndTimeout) {
  // No packet is put, so each retrieval finds the decoder empty. Blocking output also comes back
  // with a timeout here instead of waiting without end, which is what lets this test finish.
  struct Case {
    RK_S32 timeout;
    MPP_RET expected;
  } cases[] = {
      {MPP_POLL_NON_BLOCK, MPP_OK}, {MPP_POLL_BLOCK, MPP_ERR_TIMEOUT}, {20, MPP_ERR_TIMEOUT}};
  for (const Case& c : cases) {
    StreamDecoderRig decoder(MPP_VIDEO_CodingAVC);
    RK_S32 timeout = c.timeout;
    ASSERT_EQ(decoder.mpi_->control(decoder.ctx_, MPP_SET_OUTPUT_TIMEOUT, &timeout), MPP_OK);
    MppFrame frame = nullptr;
    EXPECT_EQ(decoder.mpi_->decode_get_frame(decoder.ctx_, &frame), c.expected) << c.timeout;
    EXPECT_EQ(frame, nullptr);
  }
  EncoderRig encoder(EncoderOptions{});
  ASSERT_EQ(encoder.Open(), MPP_OK);  // blocking output
  MppPacket packet = nullptr;
  EXPECT_EQ(encoder.mpi()->encode_get_packet(encoder.ctx(), &packet), MPP_ERR_TIMEOUT);
  EXPECT_EQ(packet, nullptr);
}

// ---- damaged input ----

TEST_F(EmulatedMppTest, DamagedJpegGivesErrinfoNeverACrash) {
  const Bytes good = EncodeSequence(EncoderOptions{}, 1)[0];
  // The headers may survive the cut, but the picture data ends half way, while the 300 hashed
  // bytes are no JPEG from the start. Both must be reported through errinfo on the usual output
  // frame.
  Bytes truncated(good.begin(), good.begin() + good.size() / 2);
  Bytes garbage(300);
  for (size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<uint8_t>(Hash(static_cast<uint32_t>(i)));
  Bytes flipped = good;
  // Changes every seventh byte from a third of the way in and leaves the last two alone, where a
  // JPEG has its end marker. The damage may therefore go unnoticed by the decoder, which is why
  // errinfo is not checked for this one.
  for (size_t i = good.size() / 3; i < good.size() - 2; i += 7) flipped[i] ^= 0x5a;
  MjpegDecoderRig decoder(64 * 48 * 4);
  for (const Bytes* bad : {&truncated, &garbage}) EXPECT_NE(decoder.Decode(*bad).errinfo, 0u);
  decoder.Decode(flipped);                      // may decode with visible damage; must not crash
  EXPECT_EQ(decoder.Decode(good).errinfo, 0u);  // and the decoder goes on
}

TEST_F(EmulatedMppTest, JpegTooLargeForItsOutputFrameAsksForAnInfoChange) {
  const Bytes jpeg = EncodeSequence(EncoderOptions{}, 1)[0];  // 64x48
  // 3072 bytes, while the picture needs 64 * 48 * 3 / 2 = 4608.
  MjpegDecoderRig decoder(64 * 48);                           // luma only
  auto* pixels =
      static_cast<uint8_t*>(mpp_buffer_get_ptr(mpp_frame_get_buffer(decoder.output_frame_)));
  // A known fill shows whether the decoder writes into a buffer that it has found too small. The
  // pointer is good until NewOutputFrame releases the old frame.
  std::memset(pixels, 0xab, 64 * 48);
  ASSERT_EQ(decoder.Put(jpeg, true), MPP_OK);
  MppFrame change = nullptr;
  ASSERT_EQ(decoder.Get(&change), MPP_OK);
  ASSERT_NE(change, nullptr);
  // The announcement comes in a frame of the decoder's own, which the caller has to release, not
  // in the one named by the packet.
  EXPECT_NE(change, decoder.output_frame_);
  EXPECT_TRUE(mpp_frame_get_info_change(change));
  EXPECT_EQ(decoder.packet_, nullptr);  // named in the meta, so given back at the change
  EXPECT_EQ(mpp_frame_get_width(change), 64u);
  EXPECT_EQ(mpp_frame_get_height(change), 48u);
  EXPECT_EQ(mpp_frame_get_hor_stride(change), 64u);
  EXPECT_EQ(mpp_frame_get_ver_stride(change), 48u);
  EXPECT_EQ(mpp_frame_get_buf_size(change), size_t{64} * 48 * 3 / 2);
  EXPECT_EQ(mpp_frame_get_buffer(change), nullptr);
  mpp_frame_deinit(&change);
  // The caller's frame is left as it was.
  EXPECT_EQ(mpp_frame_get_width(decoder.output_frame_), 0u);
  for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(pixels[i], 0xab);

  // Nothing comes out before the caller is ready; the dropped picture's eos
  // then comes on a frame of its own.
  MppFrame frame = nullptr;
  EXPECT_EQ(decoder.Get(&frame), MPP_OK);
  EXPECT_EQ(frame, nullptr);
  // The larger frame is made before ready is signalled, in the order the stream decoder rig uses
  // as well.
  decoder.NewOutputFrame(64 * 48 * 3 / 2);
  ASSERT_EQ(decoder.mpi_->control(decoder.ctx_, MPP_DEC_SET_INFO_CHANGE_READY, nullptr), MPP_OK);
  ASSERT_EQ(decoder.Get(&frame), MPP_OK);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(mpp_frame_get_eos(frame), 1u);
  EXPECT_EQ(mpp_frame_get_buffer(frame), nullptr);
  mpp_frame_deinit(&frame);

  // The frame made for the announced size takes the next picture.
  const Picture picture = decoder.Decode(jpeg);
  EXPECT_EQ(picture.errinfo, 0u);
  EXPECT_EQ(picture.width, 64);
  EXPECT_GT(LumaPsnr(picture.luma, PatternLuma(64, 48, 0, 0)), 30.0);
}

TEST_F(EmulatedMppTest, DamagedStreamGivesFlaggedPicturesNeverACrash) {
  EncoderOptions options;
  options.coding = MPP_VIDEO_CodingAVC;
  options.width = 96;
  options.height = 64;
  std::vector<Bytes> stream = EncodeSequence(options, 4);
  // Every third byte is replaced from the ninth on, so the beginning with its start code stays and
  // the parser still finds a picture with damaged contents.
  for (size_t i = 8; i < stream[2].size(); i += 3)
    stream[2][i] = static_cast<uint8_t>(Hash(static_cast<uint32_t>(i)));
  Bytes garbage(500);
  for (size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<uint8_t>(Hash(static_cast<uint32_t>(i + 99)));
  // The order becomes picture 0, garbage, picture 1, damaged picture 2, picture 3. The first
  // picture comes before the damage and must stay unflagged; the eos sent with the last packet
  // must still arrive.
  stream.insert(stream.begin() + 1, garbage);
  StreamDecoderRig decoder(MPP_VIDEO_CodingAVC);
  decoder.DecodeAll(stream);
  ASSERT_FALSE(decoder.pictures_.empty());
  EXPECT_TRUE(decoder.pictures_.back().eos);
  EXPECT_EQ(decoder.pictures_.front().errinfo, 0u);
}

// ---- version ----

// Reports read the version from the table of a fresh context; every context
// must give the emulation's own number, whatever it is initialised as.
TEST_F(EmulatedMppTest, EveryContextsTableCarriesTheEmulationsApiVersion) {
  for (MppCtxType type : {MPP_CTX_ENC, MPP_CTX_DEC}) {
    MppCtx ctx = nullptr;
    MppApi* mpi = nullptr;
    ASSERT_EQ(mpp_create(&ctx, &mpi), MPP_OK);
    ASSERT_NE(mpi, nullptr);
    // A caller can use the size to check that the table it was given matches the structure it was
    // built with.
    EXPECT_EQ(mpi->size, sizeof(MppApi));
    EXPECT_NE(mpi->version, 0u);
    EXPECT_EQ(mpi->version, rkemu::mpp::kEmulatedApiVersion);
    ASSERT_EQ(mpp_init(ctx, type, MPP_VIDEO_CodingMJPEG), MPP_OK);
    // Read again because mpp_init must leave the version as it was at creation.
    EXPECT_EQ(mpi->version, rkemu::mpp::kEmulatedApiVersion);
    EXPECT_EQ(mpp_destroy(ctx), MPP_OK);
  }
}

// ---- fault points ----

TEST_F(EmulatedMppTest, SetupFaultPointsFailTheirCallOnce) {
  struct Case {
    const char* point;
    std::function<MPP_RET()> call;
  };
  // The objects used by the capturing lambdas are made before a fault is armed, so their own setup
  // cannot use one up. The other lambdas create and release what they need in each call.
  MppBufferGroup group = nullptr;
  ASSERT_EQ(mpp_buffer_group_get_internal(&group, MPP_BUFFER_TYPE_DRM), MPP_OK);
  MppCtx ctx = nullptr;
  MppApi* mpi = nullptr;
  ASSERT_EQ(mpp_create(&ctx, &mpi), MPP_OK);
  ASSERT_EQ(mpp_init(ctx, MPP_CTX_DEC, MPP_VIDEO_CodingAVC), MPP_OK);
  MppDecCfg dec_cfg = nullptr;
  mpp_dec_cfg_init(&dec_cfg);
  const Case cases[] = {
      {"mpp.create",
       [] {
         MppCtx c = nullptr;
         MppApi* m = nullptr;
         const MPP_RET r = mpp_create(&c, &m);
         // The faulted call leaves the handle null, so the release is for the second, successful
         // call. The same pattern is repeated in the cases below.
         if (c != nullptr) mpp_destroy(c);
         return r;
       }},
      {"mpp.init",
       [] {
         MppCtx c = nullptr;
         MppApi* m = nullptr;
         // Creation is not the point under test here; the context is destroyed whether or not the
         // init fails.
         mpp_create(&c, &m);
         const MPP_RET r = mpp_init(c, MPP_CTX_ENC, MPP_VIDEO_CodingAVC);
         mpp_destroy(c);
         return r;
       }},
      {"mpp.cfg.init",
       [] {
         MppEncCfg c = nullptr;
         const MPP_RET r = mpp_enc_cfg_init(&c);
         if (c != nullptr) mpp_enc_cfg_deinit(c);
         return r;
       }},
      {"mpp.control",
       [&] {
         RK_S32 t = 0;
         return mpi->control(ctx, MPP_SET_OUTPUT_TIMEOUT, &t);
       }},
      {"mpp.dec.cfg", [&] { return mpi->control(ctx, MPP_DEC_SET_CFG, dec_cfg); }},
      {"mpp.group.get",
       [] {
         MppBufferGroup g = nullptr;
         const MPP_RET r = mpp_buffer_group_get_internal(&g, MPP_BUFFER_TYPE_DRM);
         if (g != nullptr) mpp_buffer_group_put(g);
         return r;
       }},
      {"mpp.group.limit", [&] { return mpp_buffer_group_limit_config(group, 0, 0); }},
      {"mpp.buffer.get",
       [&] {
         MppBuffer b = nullptr;
         const MPP_RET r = mpp_buffer_get(group, &b, 64);
         if (b != nullptr) mpp_buffer_put(b);
         return r;
       }},
      {"mpp.buffer.write",
       [&] {
         MppBuffer b = nullptr;
         // Only the write is meant to fail, so the buffer is taken without a check and put back in
         // either case.
         mpp_buffer_get(group, &b, 64);
         char x = 0;
         const MPP_RET r = mpp_buffer_write(b, 0, &x, 1);
         mpp_buffer_put(b);
         return r;
       }},
      {"mpp.frame.init",
       [] {
         MppFrame f = nullptr;
         const MPP_RET r = mpp_frame_init(&f);
         if (f != nullptr) mpp_frame_deinit(&f);
         return r;
       }},
      {"mpp.packet.init",
       [] {
         uint8_t x = 0;
         MppPacket p = nullptr;
         const MPP_RET r = mpp_packet_init(&p, &x, 1);
         if (p != nullptr) mpp_packet_deinit(&p);
         return r;
       }},
  };

  for (const Case& c : cases) {
    // Armed inside the loop body, so each fault lasts for its own case. The first call uses it up
    // and the second has to succeed with the fault still in scope.
    rkemu::ScopedFault fault(c.point, rkemu::FaultMode::kOnce);
    EXPECT_NE(c.call(), MPP_OK) << c.point;
    EXPECT_EQ(c.call(), MPP_OK) << c.point << " must fail only once";
  }
  mpp_dec_cfg_deinit(dec_cfg);
  mpp_destroy(ctx);
  mpp_buffer_group_put(group);
}

TEST_F(EmulatedMppTest, EncoderFaultPoints) {
  EncoderRig rig(EncoderOptions{});
  ASSERT_EQ(rig.Open(), MPP_OK);
  rig.WritePattern(0);
  // The reference for the whole test. The input buffer is not redrawn afterwards, so each later
  // encode of this rig must give exactly these bytes.
  Bytes whole;
  ASSERT_EQ(rig.Encode(0, &whole), MPP_OK);
  Bytes out;
  int pieces = 0;
  {
    rkemu::ScopedFault fault("mpp.enc.partition", rkemu::FaultMode::kOnce);
    ASSERT_EQ(rig.Encode(0, &out, &pieces), MPP_OK);
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(out, whole);  // the same picture, only cut into partitions ending with eoi
    // Our own partitions first, the named packet last with eoi.
    using R = EncoderRig::Retrieved;
    const std::vector<R> order = {{false, true, false}, {false, true, false}, {true, true, true}};
    EXPECT_EQ(rig.retrieved(), order);
  }
  {
    // Partitions own their bytes: releasing the named packet while they are
    // queued leaves them readable, and the named packet is never handed out.
    rkemu::ScopedFault split("mpp.enc.partition", rkemu::FaultMode::kOnce);
    // With both faults armed the picture is cut up, and then the first retrieval fails. Encode
    // returns early and leaves two partitions and the named packet in the queue.
    rkemu::ScopedFault stop("mpp.enc.get_packet", rkemu::FaultMode::kOnce);
    MppPacket mine = nullptr;
    Bytes memory(64 * 1024);
    mpp_packet_init(&mine, memory.data(), memory.size());
    EXPECT_NE(rig.Encode(0, &out, nullptr, mine), MPP_OK);
    mpp_packet_deinit(&mine);
    // Clearing the caller's memory proves that the partitions read below do not point into it.
    std::fill(memory.begin(), memory.end(), 0);
    Bytes parts;
    for (int i = 0; i < 2; ++i) {
      MppPacket part = nullptr;
      ASSERT_EQ(rig.mpi()->encode_get_packet(rig.ctx(), &part), MPP_OK);
      ASSERT_NE(part, nullptr);
      auto* pos = static_cast<uint8_t*>(mpp_packet_get_pos(part));
      parts.insert(parts.end(), pos, pos + mpp_packet_get_length(part));
      mpp_packet_deinit(&part);
    }
    // The two partitions are the beginning of the picture, so only their length is compared. The
    // rest was in the named packet and is gone with it.
    EXPECT_TRUE(std::equal(parts.begin(), parts.end(), whole.begin()));
    MppPacket left = nullptr;
    EXPECT_EQ(rig.mpi()->encode_get_packet(rig.ctx(), &left), MPP_ERR_TIMEOUT);
    EXPECT_EQ(left, nullptr);
  }
  {
    rkemu::ScopedFault fault("mpp.enc.put_frame", rkemu::FaultMode::kOnce);
    // The put fails before anything is queued, and Encode releases its own packet, so nothing
    // needs to be collected afterwards.
    EXPECT_NE(rig.Encode(0, &out), MPP_OK);
  }
  {
    rkemu::ScopedFault fault("mpp.enc.get_packet", rkemu::FaultMode::kOnce);
    EXPECT_NE(rig.Encode(0, &out), MPP_OK);
    MppPacket left = nullptr;  // the frame is still waiting
    // Encode returned before it could release its packet, so the test takes it out of the queue
    // and releases it. Left there, it would be handed to the next Encode.
    ASSERT_EQ(rig.mpi()->encode_get_packet(rig.ctx(), &left), MPP_OK);
    EXPECT_NE(left, nullptr);
    mpp_packet_deinit(&left);
  }
  {
    // An empty success leaves the frame queued for the next retrieval.
    rkemu::ScopedFault fault("mpp.enc.no_packet", rkemu::FaultMode::kOnce);
    ASSERT_EQ(rig.Encode(0, &out, &pieces), MPP_OK);
    // Encode retries an empty answer by itself and its result looks normal, so the fire count is
    // what shows that the fault took place.
    EXPECT_EQ(rkemu::FaultFireCount("mpp.enc.no_packet"), 1);
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(out, whole);
  }
  {
    // A queued packet that its owner releases is never handed out.
    rkemu::ScopedFault fault("mpp.enc.get_packet", rkemu::FaultMode::kOnce);
    MppPacket mine = nullptr;
    Bytes memory(64 * 1024);
    mpp_packet_init(&mine, memory.data(), memory.size());
    EXPECT_NE(rig.Encode(0, &out, nullptr, mine), MPP_OK);
    mpp_packet_deinit(&mine);
    MppPacket left = nullptr;
    EXPECT_EQ(rig.mpi()->encode_get_packet(rig.ctx(), &left), MPP_ERR_TIMEOUT);
    EXPECT_EQ(left, nullptr);
  }
  {
    // A separate H.264 encoder is needed because the main rig makes JPEG, which has no parameter
    // sets to fetch.
    EncoderOptions h264;
    h264.coding = MPP_VIDEO_CodingAVC;
    EncoderRig video(h264);
    ASSERT_EQ(video.Open(), MPP_OK);
    rkemu::ScopedFault fault("mpp.enc.header", rkemu::FaultMode::kOnce);
    EXPECT_NE(video.Header(&out), MPP_OK);
    EXPECT_EQ(video.Header(&out), MPP_OK);
  }
  {
    EncoderRig broken(EncoderOptions{});
    rkemu::ScopedFault fault("mpp.enc.cfg", rkemu::FaultMode::kOnce);
    // Open gives up with buffers and a context already made, and the destructor releases them.
    EXPECT_NE(broken.Open(), MPP_OK);
  }
  // After all these failures the first rig must be back in its normal state, with no leftover
  // packet and the same output.
  EXPECT_EQ(rig.Encode(0, &out), MPP_OK);
  EXPECT_EQ(out, whole);
}

TEST_F(EmulatedMppTest, DecoderFaultPoints) {
  const Bytes jpeg = EncodeSequence(EncoderOptions{}, 1)[0];
  // Four bytes per pixel, more than the 4608 bytes the picture needs, so an info change does not
  // interfere with the faults.
  MjpegDecoderRig decoder(64 * 48 * 4);
  MppFrame frame = nullptr;
  {
    rkemu::ScopedFault fault("mpp.dec.buffer_full", rkemu::FaultMode::kOnce);
    EXPECT_EQ(decoder.Put(jpeg), MPP_ERR_BUFFER_FULL);
    // A refused packet still belongs to the rig. It is released here because the next Put stores a
    // new one in the same member.
    mpp_packet_deinit(&decoder.packet_);
  }
  {
    rkemu::ScopedFault fault("mpp.dec.put_packet", rkemu::FaultMode::kOnce);
    EXPECT_EQ(decoder.Put(jpeg), MPP_NOK);
    mpp_packet_deinit(&decoder.packet_);
  }
  for (const char* point : {"mpp.dec.timeout", "mpp.dec.get_frame"}) {
    rkemu::ScopedFault fault(point, rkemu::FaultMode::kOnce);
    ASSERT_EQ(decoder.Put(jpeg), MPP_OK);
    EXPECT_EQ(decoder.Get(&frame),
              std::string(point) == "mpp.dec.timeout" ? MPP_ERR_TIMEOUT : MPP_NOK);
    EXPECT_EQ(frame, nullptr);
    // A failed retrieval must not lose the picture, so the same call simply succeeds the second
    // time.
    EXPECT_EQ(decoder.Get(&frame), MPP_OK);  // the picture was only delayed
    EXPECT_EQ(frame, decoder.output_frame_);
  }
  {
    rkemu::ScopedFault fault("mpp.dec.drop_frame", rkemu::FaultMode::kOnce);
    ASSERT_EQ(decoder.Put(jpeg), MPP_OK);
    EXPECT_EQ(decoder.Get(&frame), MPP_OK);
    EXPECT_EQ(frame, nullptr);
    // No frame came out, so there was no metadata to return the packet through, and the test
    // releases it itself.
    mpp_packet_deinit(&decoder.packet_);
  }
  {
    // Every picture dropped: the end of the stream still comes out, once.
    rkemu::ScopedFault fault("mpp.dec.drop_frame", rkemu::FaultMode::kAlways);
    ASSERT_EQ(decoder.Put(jpeg, true), MPP_OK);
    ASSERT_EQ(decoder.Get(&frame), MPP_OK);
    ASSERT_NE(frame, nullptr);
    // The end of stream comes in a frame of the decoder's own, without a picture; the named output
    // frame is not used for it and the caller releases the new one.
    EXPECT_NE(frame, decoder.output_frame_);
    EXPECT_EQ(mpp_frame_get_eos(frame), 1u);
    EXPECT_EQ(mpp_frame_get_buffer(frame), nullptr);
    mpp_frame_deinit(&frame);
    EXPECT_EQ(decoder.Get(&frame), MPP_OK);
    EXPECT_EQ(frame, nullptr);
    mpp_packet_deinit(&decoder.packet_);
  }
  struct Flagged {
    const char* point;
    RK_U32 errinfo;
    RK_U32 discard;
    RK_S64 pts;
  };
  // Each fault changes one property and must leave the others as they are. The packet goes in with
  // a timestamp of 7, which comes back unless the fault removes it and leaves -1.
  const Flagged flagged[] = {
      {"mpp.dec.errinfo", 1, 0, 7}, {"mpp.dec.discard", 0, 1, 7}, {"mpp.dec.no_pts", 0, 0, -1}};
  for (const Flagged& c : flagged) {
    SCOPED_TRACE(c.point);
    rkemu::ScopedFault fault(c.point, rkemu::FaultMode::kOnce);
    ASSERT_EQ(decoder.Put(jpeg, false, 7), MPP_OK);
    ASSERT_EQ(decoder.Get(&frame), MPP_OK);
    ASSERT_EQ(frame, decoder.output_frame_);
    EXPECT_EQ(mpp_frame_get_errinfo(frame), c.errinfo);
    EXPECT_EQ(mpp_frame_get_discard(frame), c.discard);
    EXPECT_EQ(mpp_frame_get_pts(frame), c.pts);
  }
  {
    rkemu::ScopedFault fault("mpp.dec.null_buffer", rkemu::FaultMode::kOnce);
    ASSERT_EQ(decoder.Put(jpeg), MPP_OK);
    ASSERT_EQ(decoder.Get(&frame), MPP_OK);  // gives the input packet back through the meta
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(frame, decoder.output_frame_);
    EXPECT_EQ(mpp_frame_get_buffer(frame), nullptr);
    EXPECT_EQ(decoder.packet_, nullptr);
    mpp_frame_deinit(&frame);
  }
  // The fault hands out a different frame, so the rig's own output frame must still have its
  // buffer, and a normal decode must work afterwards.
  EXPECT_NE(mpp_frame_get_buffer(decoder.output_frame_), nullptr);
  EXPECT_EQ(decoder.Decode(jpeg).errinfo, 0u);
}

TEST_F(EmulatedMppTest, FaultsArmedFromTheEnvironmentSyntax) {
  std::string error;
  // The number picks the call that fails: with 2 the first creation succeeds and the second does
  // not. No scope object removes the setting, so TearDown does.
  ASSERT_TRUE(rkemu::ArmFaultSettings("mpp.create=2", &error)) << error;
  MppCtx ctx = nullptr;
  MppApi* mpi = nullptr;
  ASSERT_EQ(mpp_create(&ctx, &mpi), MPP_OK);
  mpp_destroy(ctx);
  EXPECT_NE(mpp_create(&ctx, &mpi), MPP_OK);
  // The variable still held the destroyed context's handle, since mpp_destroy takes it by value.
  // The failing call must therefore write null itself.
  EXPECT_EQ(ctx, nullptr);
}

// ---- resources ----

TEST_F(EmulatedMppTest, EncodeAndDecodeCyclesLeaveNoDescriptorOrBufferBehind) {
  // Both counts are taken before the first rig exists. The inner block ends the rigs' lifetimes
  // before they are read again, so a difference means that something was not released.
  const int fds = OpenDescriptorCount();
  const long buffers = rkemu::mpp::LiveBufferCount();
  {
    std::vector<Bytes> jpeg = EncodeSequence(EncoderOptions{}, 3);
    MjpegDecoderRig mjpeg(64 * 48 * 4);
    for (const Bytes& packet : jpeg) mjpeg.Decode(packet);
    EncoderOptions h264;
    h264.coding = MPP_VIDEO_CodingAVC;
    std::vector<Bytes> stream = EncodeSequence(h264, 3);
    StreamDecoderRig decoder(MPP_VIDEO_CodingAVC);
    decoder.DecodeAll(stream);
    EXPECT_EQ(decoder.pictures_.size(), 3u);
  }
  EXPECT_EQ(OpenDescriptorCount(), fds);
  EXPECT_EQ(rkemu::mpp::LiveBufferCount(), buffers);
}

}  // namespace
