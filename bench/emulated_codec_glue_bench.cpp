// What the emulated media platform adds on top of the codec libraries: one
// 1080p picture encoded through the MPP calls (frame, meta, put/get, packet)
// against the same picture handed to libjpeg-turbo and libx264 directly, with
// the same settings, in the same run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// Both C headers expect the standard types to be declared first.
#include <jpeglib.h>
#include <x264.h>

#include <benchmark/benchmark.h>

#include "platform/emulated/codecs/jpeg_encoder.h"
#include "platform/emulated/codecs/video_encoder.h"
#include "platform/mpp.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kHor = 1920;
constexpr int kVer = 1088;
constexpr int kQuality = 80;
constexpr int kBitrate = 10000000;
constexpr int kFps = 30;

// `phase` moves the content, so that consecutive video frames differ and the
// encoder has the work of a real sequence.
void FillPicture(uint8_t* base, int phase = 0) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      base[y * kHor + x] =
          static_cast<uint8_t>(((x + phase * 8) / 3 + y / 2 + (((x + phase) * y) & 15)) & 255);
  uint8_t* uv = base + kHor * kVer;
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth; ++x)
      uv[y * kHor + x] = static_cast<uint8_t>(x & 1 ? 100 + y / 8 : 150 - x / 16);
}

// ---- direct calls ----

void BM_JpegDirect(benchmark::State& state) {
  std::vector<uint8_t> picture(kHor * kVer * 3 / 2);
  FillPicture(picture.data());
  std::vector<uint8_t> out(picture.size());
  std::vector<uint8_t> u(kWidth / 2 * 16), v(kWidth / 2 * 16);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
  cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
  cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  cinfo.raw_data_in = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  size_t bytes = 0;
  for (auto _ : state) {
    unsigned char* dest = out.data();
    unsigned long size = out.size();
    jpeg_mem_dest(&cinfo, &dest, &size);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW y_rows[16], u_rows[8], v_rows[8];
    JSAMPARRAY planes[3] = {y_rows, u_rows, v_rows};
    while (cinfo.next_scanline < cinfo.image_height) {
      const int top = static_cast<int>(cinfo.next_scanline);
      for (int i = 0; i < 16; ++i) {
        const int row = top + i < kHeight ? top + i : kHeight - 1;
        y_rows[i] = picture.data() + row * kHor;
      }
      for (int i = 0; i < 8; ++i) {
        const int row = top / 2 + i < kHeight / 2 ? top / 2 + i : kHeight / 2 - 1;
        const uint8_t* uv = picture.data() + kHor * kVer + row * kHor;
        uint8_t* ur = &u[i * (kWidth / 2)];
        uint8_t* vr = &v[i * (kWidth / 2)];
        for (int x = 0; x < kWidth / 2; ++x) {
          ur[x] = uv[2 * x];
          vr[x] = uv[2 * x + 1];
        }
        u_rows[i] = ur;
        v_rows[i] = vr;
      }
      jpeg_write_raw_data(&cinfo, planes, 16);
    }
    jpeg_finish_compress(&cinfo);
    bytes = size;
    benchmark::DoNotOptimize(dest);
  }
  jpeg_destroy_compress(&cinfo);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The JPEG engine the emulation calls, on a heap picture.
void BM_JpegEngine(benchmark::State& state) {
  std::vector<uint8_t> picture(kHor * kVer * 3 / 2);
  FillPicture(picture.data());
  std::vector<uint8_t> out(picture.size());
  rkemu::codecs::JpegEncoder encoder;
  size_t bytes = 0;
  for (auto _ : state) {
    rkemu::codecs::Nv12Source source{
        picture.data(), picture.data() + kHor * kVer, kHor, kHor, kWidth, kHeight};
    rkemu::codecs::ByteSink sink(out.data(), out.size());
    encoder.Encode(source, kQuality, &sink);
    bytes = sink.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

x264_t* OpenDirectX264() {
  x264_param_t p;
  x264_param_default_preset(&p, "ultrafast", "zerolatency");
  p.i_log_level = X264_LOG_ERROR;
  p.i_threads = 2;
  p.i_width = kWidth;
  p.i_height = kHeight;
  p.i_csp = X264_CSP_NV12;
  p.i_fps_num = kFps;
  p.i_fps_den = 1;
  p.b_vfr_input = 0;
  p.i_keyint_max = p.i_keyint_min = 2 * kFps;
  p.i_scenecut_threshold = 0;
  p.i_bframe = 0;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  p.b_cabac = 1;
  p.analyse.b_transform_8x8 = 1;
  p.i_level_idc = 42;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = kBitrate / 1000;
  p.rc.i_vbv_max_bitrate = (kBitrate + kBitrate / 16) / 1000;
  p.rc.i_vbv_buffer_size = kBitrate / 1000;
  p.rc.i_qp_min = 10;
  p.rc.i_qp_max = 51;
  p.rc.f_ip_factor = 1.2599f;  // 2 QP steps between I and P, as "rc:qp_ip" 2
  x264_param_apply_profile(&p, "high");
  return x264_encoder_open(&p);
}

void BM_X264Direct(benchmark::State& state) {
  std::vector<uint8_t> pictures[2];
  for (int i = 0; i < 2; ++i) {
    pictures[i].resize(kHor * kVer * 3 / 2);
    FillPicture(pictures[i].data(), i);
  }
  const std::vector<uint8_t>& picture = pictures[0];
  std::vector<uint8_t> out(picture.size());
  x264_t* encoder = OpenDirectX264();
  if (encoder == nullptr) {
    state.SkipWithError("x264_encoder_open failed");
    return;
  }
  x264_picture_t input;
  x264_picture_init(&input);
  input.img.i_csp = X264_CSP_NV12;
  input.img.i_plane = 2;
  input.img.plane[0] = const_cast<uint8_t*>(picture.data());
  input.img.plane[1] = const_cast<uint8_t*>(picture.data()) + kHor * kVer;
  input.img.i_stride[0] = input.img.i_stride[1] = kHor;
  int64_t pts = 0;
  int bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& next = pictures[pts & 1];
    input.img.plane[0] = const_cast<uint8_t*>(next.data());
    input.img.plane[1] = const_cast<uint8_t*>(next.data()) + kHor * kVer;
    input.i_pts = pts++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t output;
    const int size = x264_encoder_encode(encoder, &nals, &count, &input, &output);
    if (size > 0) std::memcpy(out.data(), nals[0].p_payload, static_cast<size_t>(size));
    bytes = size;
    benchmark::DoNotOptimize(out.data());
  }
  x264_encoder_close(encoder);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The engine the emulation calls, with the settings the emulation derives
// from the configuration: separates the glue from the engine's own choices.
void BM_X264Engine(benchmark::State& state) {
  std::vector<uint8_t> pictures[2];
  for (int i = 0; i < 2; ++i) {
    pictures[i].resize(kHor * kVer * 3 / 2);
    FillPicture(pictures[i].data(), i);
  }
  rkemu::codecs::VideoEncoderSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.fps_num = kFps;
  settings.gop = 2 * kFps;
  settings.bps_target = kBitrate;
  settings.bps_max = kBitrate + kBitrate / 16;
  settings.bps_min = kBitrate - kBitrate / 16;
  settings.qp_min = settings.qp_min_i = 10;
  settings.qp_max = settings.qp_max_i = 51;
  settings.level = 42;
  settings.threads = 2;
  std::string error;
  auto encoder =
      rkemu::codecs::CreateVideoEncoder(rkemu::codecs::VideoCodec::kH264, settings, &error);
  if (!encoder) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> out(pictures[0].size());
  int64_t pts = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& next = pictures[pts & 1];
    rkemu::codecs::Nv12Source source{next.data(), next.data() + kHor * kVer, kHor, kHor, kWidth,
                                     kHeight};
    rkemu::codecs::ByteSink sink(out.data(), out.size());
    rkemu::codecs::EncodedFrameInfo info;
    encoder->Encode(source, pts++, false, &sink, &info);
    bytes = sink.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// ---- through the emulated API ----

class ApiEncoder {
 public:
  explicit ApiEncoder(MppCodingType coding) {
    const size_t size = static_cast<size_t>(kHor) * kVer * 3 / 2;
    mpp_buffer_group_get_internal(&group_, MPP_BUFFER_TYPE_DRM);
    for (int i = 0; i < 2; ++i) {
      mpp_buffer_get(group_, &frame_buffers_[i], size);
      FillPicture(static_cast<uint8_t*>(mpp_buffer_get_ptr(frame_buffers_[i])), i);
    }
    mpp_buffer_get(group_, &packet_buffer_, size);
    mpp_create(&ctx_, &mpi_);
    RK_S32 timeout = MPP_POLL_BLOCK;
    mpi_->control(ctx_, MPP_SET_OUTPUT_TIMEOUT, &timeout);
    mpp_init(ctx_, MPP_CTX_ENC, coding);
    MppEncCfg cfg = nullptr;
    mpp_enc_cfg_init(&cfg);
    mpp_enc_cfg_set_s32(cfg, "prep:width", kWidth);
    mpp_enc_cfg_set_s32(cfg, "prep:height", kHeight);
    mpp_enc_cfg_set_s32(cfg, "prep:hor_stride", kHor);
    mpp_enc_cfg_set_s32(cfg, "prep:ver_stride", kVer);
    if (coding == MPP_VIDEO_CodingMJPEG) {
      mpp_enc_cfg_set_s32(cfg, "rc:mode", 2);
      mpp_enc_cfg_set_s32(cfg, "jpeg:q_factor", kQuality);
    } else {
      mpp_enc_cfg_set_s32(cfg, "rc:mode", 1);
      mpp_enc_cfg_set_s32(cfg, "rc:fps_out_num", kFps);
      mpp_enc_cfg_set_s32(cfg, "rc:gop", 2 * kFps);
      mpp_enc_cfg_set_s32(cfg, "rc:bps_target", kBitrate);
      mpp_enc_cfg_set_s32(cfg, "rc:bps_max", kBitrate + kBitrate / 16);
      mpp_enc_cfg_set_s32(cfg, "rc:bps_min", kBitrate - kBitrate / 16);
      mpp_enc_cfg_set_s32(cfg, "rc:qp_ip", 2);
      mpp_enc_cfg_set_s32(cfg, "h264:level", 42);
    }
    ok_ = mpi_->control(ctx_, MPP_ENC_SET_CFG, cfg) == MPP_OK;
    mpp_enc_cfg_deinit(cfg);
    if (coding != MPP_VIDEO_CodingMJPEG) {
      RK_S32 mode = MPP_ENC_HEADER_MODE_EACH_IDR;
      mpi_->control(ctx_, MPP_ENC_SET_HEADER_MODE, &mode);
    }
  }
  ~ApiEncoder() {
    mpp_destroy(ctx_);
    for (MppBuffer buffer : frame_buffers_) mpp_buffer_put(buffer);
    mpp_buffer_put(packet_buffer_);
    mpp_buffer_group_put(group_);
  }

  // The encoder wrapper's per-frame calls, the copy into the caller's vector
  // included. Even and odd time stamps take the two pictures in turn.
  bool EncodeOnce(RK_S64 pts, std::vector<uint8_t>* out) {
    out->clear();
    MppFrame frame = nullptr;
    mpp_frame_init(&frame);
    mpp_frame_set_width(frame, kWidth);
    mpp_frame_set_height(frame, kHeight);
    mpp_frame_set_hor_stride(frame, kHor);
    mpp_frame_set_ver_stride(frame, kVer);
    mpp_frame_set_fmt(frame, MPP_FMT_YUV420SP);
    mpp_frame_set_buffer(frame, frame_buffers_[pts & 1]);
    mpp_frame_set_pts(frame, pts);
    MppPacket packet = nullptr;
    mpp_packet_init_with_buffer(&packet, packet_buffer_);
    mpp_packet_set_length(packet, 0);
    mpp_meta_set_packet(mpp_frame_get_meta(frame), KEY_OUTPUT_PACKET, packet);
    const MPP_RET put = mpi_->encode_put_frame(ctx_, frame);
    mpp_frame_deinit(&frame);
    if (put != MPP_OK || mpi_->encode_get_packet(ctx_, &packet) != MPP_OK || packet == nullptr) {
      if (packet != nullptr) mpp_packet_deinit(&packet);
      return false;
    }
    auto* pos = static_cast<uint8_t*>(mpp_packet_get_pos(packet));
    out->insert(out->end(), pos, pos + mpp_packet_get_length(packet));
    mpp_packet_deinit(&packet);
    return true;
  }

  bool ok() const { return ok_; }

 private:
  MppCtx ctx_ = nullptr;
  MppApi* mpi_ = nullptr;
  MppBufferGroup group_ = nullptr;
  MppBuffer frame_buffers_[2] = {nullptr, nullptr};
  MppBuffer packet_buffer_ = nullptr;
  bool ok_ = false;
};

// `pts_step` 2 keeps to the first picture, 1 takes both in turn.
void EncodeThroughApi(benchmark::State& state, MppCodingType coding, int pts_step) {
  ApiEncoder encoder(coding);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(kHor) * kVer * 3 / 2);
  if (!encoder.ok()) {
    state.SkipWithError("MPP_ENC_SET_CFG failed");
    return;
  }
  RK_S64 pts = 0;
  for (auto _ : state) {
    if (!encoder.EncodeOnce(pts, &out)) {
      state.SkipWithError("encode failed");
      return;
    }
    pts += pts_step;
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_JpegThroughEmulatedApi(benchmark::State& state) {
  EncodeThroughApi(state, MPP_VIDEO_CodingMJPEG, 2);
}
void BM_X264ThroughEmulatedApi(benchmark::State& state) {
  EncodeThroughApi(state, MPP_VIDEO_CodingAVC, 1);
}

BENCHMARK(BM_JpegDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegEngine)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegThroughEmulatedApi)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_X264Direct)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_X264Engine)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_X264ThroughEmulatedApi)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
