// MppDecoder::Decode: submission of one packet, retrieval of its pictures,
// stream information changes, progress records and debug events.
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "common/logger.h"
#include "media/buffer_sizes.h"
#include "media/internal/busy_wait.h"
#include "media/internal/coding_type.h"
#include "media/internal/debug_event_reporter.h"
#include "media/internal/event_data.h"
#include "media/internal/log_error.h"
#include "media/mpp_decoder.h"

namespace velkari {
namespace {

constexpr useconds_t kPollSleepUs = 2000;
constexpr uint64_t kMjpegMaxEmptyRetries = 20;
constexpr uint64_t kDrainMaxEmptyRetries = 3000;
constexpr uint64_t kStreamMaxEmptyRetries = 1;

using Clock = std::chrono::steady_clock;

uint64_t MicrosBetween(Clock::time_point start, Clock::time_point end) {
  return static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) /
         1000;
}

uint64_t MicrosSince(Clock::time_point start) { return MicrosBetween(start, Clock::now()); }

// Raising an event only queues it (the poster thread talks to the collector),
// but it reads the settings file and composes the body; that time belongs to
// the debug channel, not to the decoder, so it is counted in `event_us` and
// left out of the latency.
template <typename... Args>
void PostEvent(uint64_t* event_us, Args&&... args) {
  const Clock::time_point start = Clock::now();
  ReportDebugEvent(std::forward<Args>(args)...);
  *event_us += MicrosSince(start);
}

osmerel::LogMessage Info() { return osmerel::LogMessage(osmerel::Logger::kInfo, "APP", false); }

// Progress records go out for the first packets and then every 30th.
bool SampledCount(uint64_t count) { return count <= 5 || count % 30 == 0; }

}  // namespace

struct MppDecoder::DecodeState {
  bool eos = false;
  uint64_t pts_ms = 0;
  uint64_t packet_number = 0;
  bool packet_sampled_or_eos = false;  // debug events and drain records go out
  Clock::time_point start;
  MppPacket packet = nullptr;
  uint64_t put_us = 0;
  uint64_t wait_us = 0;
  uint64_t event_us = 0;  // spent posting debug events since `start`
  uint64_t empty_count = 0;
  uint64_t max_empty = 0;
  bool got_output = false;
  // Why a picture may be missing when the retrieval ends without one.
  osmerel::CallFailure bufferless_frame;
};

bool MppDecoder::Decode(const uint8_t* data, size_t size, bool eos, uint64_t pts_ms) {
  if (ctx_ == nullptr || mpi_ == nullptr) {
    last_failure_ = {};
    return false;
  }
  DecodeState state;
  state.start = Clock::now();
  state.eos = eos;
  state.pts_ms = pts_ms;
  if (!CreateInputPacket(data, size, eos, pts_ms, &state.packet)) return false;

  const uint64_t n = ++packet_count_;
  state.packet_number = n;
  const bool packet_sampled = SampledCount(n);  // progress records go out
  state.packet_sampled_or_eos = packet_sampled || eos;
  if (packet_sampled) {
    Info().stream << "MPP decode input packet #" << n << " size=" << size << " pts_ms=" << pts_ms
                  << " eos=" << (eos ? 1 : 0) << "\n";
  }
  if (state.packet_sampled_or_eos) {
    PostEvent(&state.event_us, eos ? "C" : "A", "mpp_decoder:decode-entry",
              "[DEBUG] decode packet accepted by benchmark path",
              EventData(n)
                  .Num("size", size)
                  .Num("pts_ms", pts_ms)
                  .Bool("eos", eos)
                  .Text("codec", CodecEventName(codec_))
                  .str());
  }

  if (!SubmitPacket(&state)) {
    if (state.packet != nullptr) mpp_packet_deinit(&state.packet);
    return false;
  }
  if (packet_sampled) Info().stream << "MPP decode_put_packet accepted packet #" << n << "\n";
  if (state.packet_sampled_or_eos) {
    PostEvent(&state.event_us, "A", "mpp_decoder:decode-put-packet",
              "[DEBUG] decode_put_packet accepted",
              EventData(n).Num("decode_put_us", state.put_us).Bool("eos", eos).str());
  }

  if (codec_ == InputCodec::kMjpeg) {
    state.max_empty = kMjpegMaxEmptyRetries;
  } else {
    state.max_empty = eos ? kDrainMaxEmptyRetries : kStreamMaxEmptyRetries;
  }
  const RetrieveResult result = RetrieveFrames(&state);
  if (state.packet != nullptr) mpp_packet_deinit(&state.packet);

  if (result == RetrieveResult::kFailed) return false;
  if (result == RetrieveResult::kStoppedByLimit && codec_ == InputCodec::kMjpeg &&
      !state.got_output) {
    osmerel::LogMessage(osmerel::Logger::kError, "APP", false).stream
        << "MJPEG decoder accepted packet but produced no frame\n";
    last_failure_ =
        !state.bufferless_frame.empty()
            ? state.bufferless_frame
            : MppFailure("mpi->decode_get_frame", MPP_OK,
                         "no frame for packet #" + std::to_string(state.packet_number) + " after " +
                             std::to_string(state.empty_count + 1) + " polls");
    return false;
  }
  return true;
}

bool MppDecoder::SubmitPacket(DecodeState* state) {
  const uint64_t n = state->packet_number;
  BusyWaitBound busy;
  for (;;) {
    const Clock::time_point put_start = Clock::now();
    const MPP_RET ret = mpi_->decode_put_packet(ctx_, state->packet);
    state->put_us += MicrosSince(put_start);
    if (ret == MPP_OK) return true;
    if (ret != MPP_ERR_BUFFER_FULL) {
      LogError("decode_put_packet failed: ", ret);
      last_failure_ = MppFailure("mpi->decode_put_packet", ret);
      PostEvent(&state->event_us, "A", "mpp_decoder:decode-put-packet-error",
                "[DEBUG] decode_put_packet failed",
                EventData(n).Num("ret", static_cast<int>(ret)).Bool("eos", state->eos).str());
      return false;
    }
    Info().stream << "MPP decode_put_packet buffer full for packet #" << n << ", retrying\n";
    if (state->packet_sampled_or_eos) {
      PostEvent(&state->event_us, "A", "mpp_decoder:decode-put-packet-full",
                "[DEBUG] decode_put_packet buffer full",
                EventData(n).Num("decode_put_us", state->put_us).Bool("eos", state->eos).str());
    }
    if (busy.Exceeded()) {
      osmerel::LogMessage(osmerel::Logger::kError, "APP", false).stream
          << "decode_put_packet stayed buffer-full for packet #" << n << ", giving up: " << ret
          << "\n";
      last_failure_ = MppFailure("mpi->decode_put_packet", ret, RepeatedlyForTheBound());
      return false;
    }
    usleep(kPollSleepUs);
  }
}

MppDecoder::RetrieveResult MppDecoder::RetrieveFrames(DecodeState* state) {
  const uint64_t n = state->packet_number;
  BusyWaitBound timeouts;
  for (;;) {
    MppFrame frame = nullptr;
    const Clock::time_point get_start = Clock::now();
    const MPP_RET ret = mpi_->decode_get_frame(ctx_, &frame);
    state->wait_us += MicrosSince(get_start);

    if (ret == MPP_ERR_TIMEOUT) {
      ReleaseFrame(&frame);
      if (timeouts.Exceeded()) {
        LogError("decode_get_frame kept timing out, giving up: ", ret);
        last_failure_ = MppFailure("mpi->decode_get_frame", ret, RepeatedlyForTheBound());
        return RetrieveResult::kFailed;
      }
      usleep(kPollSleepUs);
      continue;
    }
    timeouts.Reset();
    if (ret != MPP_OK) {
      ReleaseFrame(&frame);
      LogError("decode_get_frame failed: ", ret);
      PostEvent(&state->event_us, "D", "mpp_decoder:decode-get-frame-error",
                "[DEBUG] decode_get_frame returned error",
                EventData(n)
                    .Num("ret", static_cast<int>(ret))
                    .Bool("drain_mode", state->eos)
                    .Num("decode_wait_us", state->wait_us)
                    .str());
      return RetrieveResult::kEnded;
    }
    if (frame == nullptr) {
      if (state->empty_count >= state->max_empty) {
        if (state->packet_sampled_or_eos) {
          Info().stream << "MPP decode_get_frame returned no frame for packet #" << n << " after "
                        << (state->empty_count + 1) << " retries"
                        << (state->eos ? " while draining eos tail frames" : "") << "\n";
        }
        PostEvent(&state->event_us, state->eos ? "C" : "A", "mpp_decoder:decode-drain-stop",
                  "[DEBUG] decode_get_frame stopped without frame",
                  EventData(n)
                      .Num("empty_retry_count", state->empty_count + 1)
                      .Num("max_empty_retry", state->max_empty)
                      .Bool("drain_mode", state->eos)
                      .Num("decode_wait_us", state->wait_us)
                      .Bool("got_output_frame", state->got_output)
                      .str());
        return RetrieveResult::kStoppedByLimit;
      }
      ++state->empty_count;
      if (state->eos && (state->empty_count == 1 || state->empty_count % 250 == 0)) {
        PostEvent(&state->event_us, "C", "mpp_decoder:decode-drain-retry",
                  "[DEBUG] decode drain retry without frame",
                  EventData(n)
                      .Num("empty_retry_count", state->empty_count)
                      .Num("max_empty_retry", state->max_empty)
                      .Num("decode_wait_us", state->wait_us)
                      .str());
      }
      usleep(kPollSleepUs);
      continue;
    }

    const FrameStep step = mpp_frame_get_info_change(frame) ? HandleInfoChange(&frame, state)
                                                            : HandleDecodedFrame(&frame, state);
    ReleaseFrame(&frame);
    if (step == FrameStep::kFail) return RetrieveResult::kFailed;
    if (step == FrameStep::kStop) return RetrieveResult::kEnded;
    state->empty_count = 0;
  }
}

MppDecoder::FrameStep MppDecoder::HandleInfoChange(MppFrame* frame, DecodeState* state) {
  const uint32_t width = mpp_frame_get_width(*frame);
  const uint32_t height = mpp_frame_get_height(*frame);
  const uint32_t hor_stride = mpp_frame_get_hor_stride(*frame);
  const uint32_t ver_stride = mpp_frame_get_ver_stride(*frame);
  const size_t buf_size = mpp_frame_get_buf_size(*frame);
  Info().stream << "MPP decoder info change: width=" << width << " height=" << height
                << " hor_stride=" << hor_stride << " ver_stride=" << ver_stride
                << " buf_size=" << buf_size
                << " fmt=" << static_cast<int>(mpp_frame_get_fmt(*frame)) << "\n";

  if (use_external_group_ && !PrepareExternalGroup(buf_size)) return FrameStep::kFail;

  // The input packet is taken from the frame before the output frame may be
  // reallocated, since the frame handed back can be the output frame itself.
  MppPacket input = TakeMjpegInputPacket(*frame, &state->packet);
  if (codec_ == InputCodec::kMjpeg) {
    if (*frame == output_frame_) *frame = nullptr;
    width_ = static_cast<int32_t>(width);
    height_ = static_cast<int32_t>(height);
    if (!SetupMjpegResources(buf_size)) {
      if (input != nullptr) mpp_packet_deinit(&input);
      return FrameStep::kFail;
    }
  }
  const MPP_RET ret = mpi_->control(ctx_, MPP_DEC_SET_INFO_CHANGE_READY, nullptr);
  if (ret != MPP_OK) {
    LogError("MPP_DEC_SET_INFO_CHANGE_READY failed: ", ret);
    last_failure_ = MppFailure("mpi->control(MPP_DEC_SET_INFO_CHANGE_READY)", ret);
    if (input != nullptr) mpp_packet_deinit(&input);
    return FrameStep::kFail;
  }
  Info().stream << "MPP decoder info change acknowledged"
                << (use_external_group_ ? " with external DRM buffers" : " using internal buffers")
                << "\n";
  PostEvent(&state->event_us, "B", "mpp_decoder:info-change",
            "[DEBUG] decoder info change acknowledged",
            EventData(state->packet_number)
                .Num("width", width)
                .Num("height", height)
                .Num("hor_stride", hor_stride)
                .Num("ver_stride", ver_stride)
                .Num("buf_size", buf_size)
                .Bool("use_external_group", use_external_group_)
                .str());
  if (input != nullptr) mpp_packet_deinit(&input);
  return FrameStep::kContinue;
}

bool MppDecoder::PrepareExternalGroup(size_t buf_size) {
  MPP_RET ret = MPP_OK;
  if (frame_group_ != nullptr) {
    mpp_buffer_group_clear(frame_group_);
  } else {
    ret = mpp_buffer_group_get(&frame_group_, MPP_BUFFER_TYPE_DRM, MPP_BUFFER_INTERNAL, nullptr,
                               "Decode");
    if (ret != MPP_OK) {
      frame_group_ = nullptr;
      LogError("mpp_buffer_group_get_internal failed: ", ret);
      last_failure_ = MppFailure("mpp_buffer_group_get", ret, "external frame group");
      return false;
    }
    ret = mpi_->control(ctx_, MPP_DEC_SET_EXT_BUF_GROUP, frame_group_);
    if (ret != MPP_OK) {
      LogError("MPP_DEC_SET_EXT_BUF_GROUP failed: ", ret);
      last_failure_ = MppFailure("mpi->control(MPP_DEC_SET_EXT_BUF_GROUP)", ret);
      // Not handed over: drop it so that the next change tries again.
      mpp_buffer_group_put(frame_group_);
      frame_group_ = nullptr;
      return false;
    }
  }
  ret = mpp_buffer_group_limit_config(frame_group_, buf_size, kMaxDecoderFrameBuffers);
  if (ret != MPP_OK) {
    LogError("mpp_buffer_group_limit_config failed: ", ret);
    last_failure_ = MppFailure("mpp_buffer_group_limit_config", ret, "external frame group");
    return false;
  }
  return true;
}

MppDecoder::FrameStep MppDecoder::HandleDecodedFrame(MppFrame* frame, DecodeState* state) {
  const uint32_t errinfo = mpp_frame_get_errinfo(*frame);
  const uint32_t discard = mpp_frame_get_discard(*frame);
  MppBuffer buffer = mpp_frame_get_buffer(*frame);
  if (buffer == nullptr) {
    osmerel::LogMessage(osmerel::Logger::kError, "APP", false).stream
        << "MPP decoder returned frame with null buffer, errinfo=" << errinfo
        << " discard=" << discard << "\n";
    state->bufferless_frame =
        MppFailure("mpi->decode_get_frame", MPP_OK,
                   "a frame without a buffer, errinfo=" + std::to_string(errinfo) +
                       " discard=" + std::to_string(discard));
    RecycleMjpegInputPacket(*frame, &state->packet);
    // An end-of-stream marker with no picture: nothing more will come, so
    // waiting on would only run into the retrieval limit.
    return mpp_frame_get_eos(*frame) != 0 ? FrameStep::kStop : FrameStep::kContinue;
  }

  const uint64_t f = ++frame_count_;
  const bool frame_eos = mpp_frame_get_eos(*frame) != 0;
  const uint32_t width = mpp_frame_get_width(*frame);
  const uint32_t height = mpp_frame_get_height(*frame);
  const uint32_t hor_stride = mpp_frame_get_hor_stride(*frame);
  const uint32_t ver_stride = mpp_frame_get_ver_stride(*frame);
  const int format = static_cast<int>(mpp_frame_get_fmt(*frame));
  const RK_S64 frame_pts = mpp_frame_get_pts(*frame);
  const int fd = mpp_buffer_get_fd(buffer);
  if (SampledCount(f) || frame_eos || errinfo != 0) {
    PostEvent(&state->event_us, errinfo != 0 ? "D" : "C", "mpp_decoder:frame-output",
              "[DEBUG] decode_get_frame produced frame",
              EventData(state->packet_number)
                  .Num("frame_count", f)
                  .Num("pts", frame_pts)
                  .Num("width", width)
                  .Num("height", height)
                  .Bool("eos", frame_eos)
                  .Num("errinfo", errinfo)
                  .Num("discard", discard)
                  .Num("decode_wait_us", state->wait_us)
                  .str());
  }
  Info().stream << "MPP decoded frame #" << f << " width=" << width << " height=" << height
                << " hor_stride=" << hor_stride << " ver_stride=" << ver_stride << " fmt=" << format
                << " fd=" << fd << " errinfo=" << errinfo << " discard=" << discard << "\n";

  if (errinfo == 0 && discard == 0) {
    if (callback_) {
      DecodedFrame picture;
      picture.width = static_cast<int32_t>(width);
      picture.height = static_cast<int32_t>(height);
      picture.hor_stride = static_cast<int32_t>(hor_stride);
      picture.ver_stride = static_cast<int32_t>(ver_stride);
      picture.format = format;
      picture.fd = fd;
      picture.virt_addr = static_cast<uint8_t*>(mpp_buffer_get_ptr(buffer));
      picture.pts_ms = frame_pts >= 0 ? static_cast<uint64_t>(frame_pts) : state->pts_ms;
      picture.decode_put_us = state->put_us;
      picture.decode_wait_us = state->wait_us;
      const uint64_t elapsed_us = MicrosSince(state->start);
      picture.decode_latency_us = elapsed_us > state->event_us ? elapsed_us - state->event_us : 0;
      callback_(picture);
    }
  } else {
    osmerel::LogMessage(osmerel::Logger::kError, "APP", false).stream
        << "Skipping decoded frame #" << f << " due to errinfo/discard flags\n";
  }

  RecycleMjpegInputPacket(*frame, &state->packet);
  state->got_output = true;
  if (frame_eos) return FrameStep::kStop;
  return codec_ == InputCodec::kMjpeg && return_after_mjpeg_picture_ ? FrameStep::kStop
                                                                     : FrameStep::kContinue;
}

}  // namespace velkari
