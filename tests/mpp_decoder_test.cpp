#include "media/mpp_decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/logger.h"
#include "media/internal/debug_event_reporter.h"
#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/internal/diagnostics.h"
#include "tests/codec_test_helpers.h"
#include "tests/support/http_collector.h"
#include "tests/support/json_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_bounds.h"

namespace velkari {
namespace {

using codec_test::Captured;
using codec_test::CaptureLogs;
using codec_test::HasErrorWithResult;
using codec_test::HasMessage;
using codec_test::Messages;
using rkemu::FaultMode;
using rkemu::ScopedFault;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Streams are encoded once per test program; they only feed the decoder.
const codec_test::Stream& MjpegStream() {
  static const codec_test::Stream stream =
      codec_test::EncodeStream(InputCodec::kMjpeg, kWidth, kHeight, 3);
  return stream;
}

struct Delivered {
  std::vector<DecodedFrame> frames;
  std::vector<std::vector<uint8_t>> luma;  // copied during the callback
};

FrameCallback Collect(Delivered* delivered) {
  return [delivered](const DecodedFrame& frame) {
    delivered->frames.push_back(frame);
    std::vector<uint8_t> rows;
    for (int y = 0; y < frame.height; ++y) {
      const uint8_t* row = frame.virt_addr + static_cast<size_t>(y) * frame.hor_stride;
      rows.insert(rows.end(), row, row + frame.width);
    }
    delivered->luma.push_back(std::move(rows));
  };
}

// Mean absolute difference against the luma the test encoder wrote for `seed`.
double LumaError(const std::vector<uint8_t>& luma, int width, int height, int seed) {
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int expected = (x * 3 + y * 2 + seed * 7) & 0xff;
      sum += std::abs(expected - luma[static_cast<size_t>(y) * width + x]);
    }
  }
  return sum / (width * height);
}

class MppDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MjpegStream();
    rkemu::ClearFaults();
    osmerel::Logger::Instance().detail_info = true;
    buffers_before_ = rkemu::mpp::LiveBufferCount();
    descriptors_before_ = codec_test::OpenDescriptorCount();
  }
  void TearDown() override {
    rkemu::ClearFaults();
    osmerel::Logger::Instance().detail_info = false;
    EXPECT_EQ(rkemu::mpp::LiveBufferCount(), buffers_before_);
    EXPECT_EQ(codec_test::OpenDescriptorCount(), descriptors_before_);
  }

  bool DecodeMjpeg(MppDecoder* decoder, int index, bool eos, uint64_t pts) {
    const std::vector<uint8_t>& packet = MjpegStream().packets[static_cast<size_t>(index)];
    return decoder->Decode(packet.data(), packet.size(), eos, pts);
  }

  long buffers_before_ = 0;
  int descriptors_before_ = 0;
};

TEST_F(MppDecoderTest, MjpegPacketGivesOnePictureThenStopsAtTheEmptyLimit) {
  Delivered delivered;
  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
  EXPECT_EQ(decoder.output_size(), size_t{64} * 48 * 4);

  bool ok = false;
  const auto start = std::chrono::steady_clock::now();
  const Captured logs = CaptureLogs([&] { ok = DecodeMjpeg(&decoder, 1, false, 33); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(ok) << logs.err;

  ASSERT_EQ(delivered.frames.size(), 1u);
  const DecodedFrame& frame = delivered.frames[0];
  EXPECT_EQ(frame.width, kWidth);
  EXPECT_EQ(frame.height, kHeight);
  EXPECT_GE(frame.hor_stride, kWidth);
  EXPECT_GE(frame.ver_stride, kHeight);
  EXPECT_EQ(frame.format & kFrameFormatLayoutMask, kFrameFormatNv12);
  EXPECT_GE(frame.fd, 0);
  EXPECT_EQ(frame.pts_ms, 33u);
  EXPECT_GE(frame.decode_latency_us, frame.decode_put_us + frame.decode_wait_us);
  EXPECT_LT(LumaError(delivered.luma[0], kWidth, kHeight, 1), 6.0);

  // 21 empty retrievals with a 2 ms sleep after each of the first 20.
  EXPECT_GE(elapsed, std::chrono::milliseconds(40));
  EXPECT_TRUE(HasMessage(logs.out, "INFO",
                         "MPP decode_get_frame returned no frame for packet #1 after 21 retries"))
      << logs.out;
  EXPECT_TRUE(HasMessage(
      logs.out, "INFO",
      "MPP decoded frame #1 width=64 height=48 hor_stride=" + std::to_string(frame.hor_stride) +
          " ver_stride=" + std::to_string(frame.ver_stride) +
          " fmt=" + std::to_string(frame.format) + " fd=" + std::to_string(frame.fd) +
          " errinfo=0 discard=0"))
      << logs.out;
  EXPECT_EQ(decoder.packet_count(), 1u);
  EXPECT_EQ(decoder.frame_count(), 1u);
}

TEST_F(MppDecoderTest, OutputFrameIsReusedAcrossPackets) {
  Delivered delivered;
  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(DecodeMjpeg(&decoder, i, i == 2, static_cast<uint64_t>(i) * 33));
  ASSERT_EQ(delivered.frames.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(delivered.frames[i].fd, delivered.frames[0].fd);
    EXPECT_LT(LumaError(delivered.luma[i], kWidth, kHeight, i), 6.0) << "picture " << i;
  }
}

TEST_F(MppDecoderTest, RetrievalEndsWithoutWaitingAtEndOfStreamOrWhenAskedToForMjpeg) {
  const struct {
    bool eos;
    bool return_after_picture;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.eos) + " " + std::to_string(c.return_after_picture));
    Delivered delivered;
    MppDecoder decoder;
    ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
    decoder.set_return_after_mjpeg_picture(c.return_after_picture);
    Captured logs = CaptureLogs([&] { EXPECT_TRUE(DecodeMjpeg(&decoder, 0, c.eos, 0)); });
    EXPECT_EQ(delivered.frames.size(), 1u);
    for (const std::string& message : Messages(logs.out, "INFO")) {
      EXPECT_EQ(message.find("returned no frame"), std::string::npos) << message;
    }
  }
}

TEST_F(MppDecoderTest, PacketWithoutPictureFailsTheCall) {
  Delivered delivered;
  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
  // Returning after the picture must not cut short the wait for a late one.
  decoder.set_return_after_mjpeg_picture(true);
  bool ok = true;
  Captured logs;
  {
    ScopedFault drop("mpp.dec.drop_frame", FaultMode::kOnce);
    logs = CaptureLogs([&] { ok = DecodeMjpeg(&decoder, 0, false, 0); });
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(delivered.frames.empty());
  EXPECT_TRUE(HasMessage(logs.out, "INFO",
                         "MPP decode_get_frame returned no frame for packet #1 after 21 retries"));
  EXPECT_TRUE(HasMessage(logs.err, "ERROR", "MJPEG decoder accepted packet but produced no frame"))
      << logs.err;
  EXPECT_EQ(decoder.last_failure().Describe(),
            "mpi->decode_get_frame returned 0 (MPP_OK): no frame for packet #1 after 21 polls");
  // The decoder stays open and usable.
  EXPECT_TRUE(DecodeMjpeg(&decoder, 1, false, 33));
  EXPECT_EQ(delivered.frames.size(), 1u);
}

TEST_F(MppDecoderTest, FlaggedFramesAreCountedButNotDelivered) {
  struct Case {
    const char* point;
    std::string error;
    bool call_result;
    std::string cause;
  };
  const Case cases[] = {
      // A frame with errinfo still counts as output, so the call succeeds.
      {"mpp.dec.errinfo", "Skipping decoded frame #1 due to errinfo/discard flags", true, ""},
      {"mpp.dec.discard", "Skipping decoded frame #1 due to errinfo/discard flags", true, ""},
      // A frame without a buffer is no output at all, and the reason the
      // packet gave no picture.
      {"mpp.dec.null_buffer", "MPP decoder returned frame with null buffer, errinfo=0 discard=0",
       false,
       "mpi->decode_get_frame returned 0 (MPP_OK): a frame without a buffer, errinfo=0 discard=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    Delivered delivered;
    MppDecoder decoder;
    ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
    bool ok = !c.call_result;
    Captured logs;
    {
      ScopedFault fault(c.point, FaultMode::kOnce);
      logs = CaptureLogs([&] { ok = DecodeMjpeg(&decoder, 0, false, 0); });
    }
    EXPECT_EQ(ok, c.call_result);
    EXPECT_EQ(decoder.last_failure().Describe(), c.cause);
    EXPECT_TRUE(delivered.frames.empty());
    EXPECT_TRUE(HasMessage(logs.err, "ERROR", c.error)) << logs.err;
    EXPECT_EQ(decoder.frame_count(), c.call_result ? 1u : 0u);
  }
}

TEST_F(MppDecoderTest, BufferFullIsRetried) {
  Delivered delivered;
  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
  Captured logs;
  {
    ScopedFault full("mpp.dec.buffer_full", FaultMode::kNth, 1);
    logs = CaptureLogs([&] { EXPECT_TRUE(DecodeMjpeg(&decoder, 0, false, 0)); });
  }
  EXPECT_EQ(delivered.frames.size(), 1u);
  EXPECT_TRUE(
      HasMessage(logs.out, "INFO", "MPP decode_put_packet buffer full for packet #1, retrying"))
      << logs.out;
  EXPECT_TRUE(HasMessage(logs.out, "INFO", "MPP decode_put_packet accepted packet #1"));
}

TEST_F(MppDecoderTest, SubmissionErrorFailsAndReleasesThePacket) {
  Delivered delivered;
  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
  Captured logs;
  {
    ScopedFault error("mpp.dec.put_packet", FaultMode::kOnce);
    logs = CaptureLogs([&] { EXPECT_FALSE(DecodeMjpeg(&decoder, 0, false, 0)); });
  }
  EXPECT_TRUE(HasErrorWithResult(logs.err, "decode_put_packet failed: ")) << logs.err;
  EXPECT_EQ(decoder.last_failure().Describe(), "mpi->decode_put_packet returned -1 (MPP_NOK)");
  EXPECT_TRUE(delivered.frames.empty());
  // A new Open starts without the old cause.
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
  EXPECT_TRUE(decoder.last_failure().empty()) << decoder.last_failure().Describe();
}

TEST_F(MppDecoderTest, WedgedDecoderFailsInBoundedTime) {
  struct Case {
    const char* point;
    const char* error;
    const char* cause;
  };
  const Case cases[] = {
      {"mpp.dec.buffer_full", "decode_put_packet stayed buffer-full for packet #1, giving up: ",
       "mpi->decode_put_packet returned -1012 (MPP_ERR_BUFFER_FULL): repeatedly for 3000 ms"},
      {"mpp.dec.timeout", "decode_get_frame kept timing out, giving up: ",
       "mpi->decode_get_frame returned -8 (MPP_ERR_TIMEOUT): repeatedly for 3000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    MppDecoder decoder;
    ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, nullptr));
    Captured logs;
    const auto start = std::chrono::steady_clock::now();
    {
      ScopedFault wedge(c.point, FaultMode::kAlways);
      osmerel::Logger::Instance().detail_info = false;  // one INFO record per retry otherwise
      logs = CaptureLogs([&] { EXPECT_FALSE(DecodeMjpeg(&decoder, 0, false, 0)); });
    }
    // The limit is 3 s of wall time, however busy the machine; the rest is
    // room for the retries' own work.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(HasErrorWithResult(logs.err, c.error)) << logs.err;
    EXPECT_EQ(decoder.last_failure().Describe(), c.cause);
  }
}

TEST_F(MppDecoderTest, RetrievalErrorEndsTheCallWithoutFailingIt) {
  Delivered delivered;
  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
  Captured logs;
  {
    ScopedFault error("mpp.dec.get_frame", FaultMode::kOnce);
    logs = CaptureLogs([&] { EXPECT_TRUE(DecodeMjpeg(&decoder, 0, false, 0)); });
  }
  EXPECT_TRUE(HasErrorWithResult(logs.err, "decode_get_frame failed: ")) << logs.err;
  // The call did not fail, so there is no cause to keep.
  EXPECT_TRUE(decoder.last_failure().empty()) << decoder.last_failure().Describe();
}

TEST_F(MppDecoderTest, StreamCodecsDecodeThroughTheExternalGroup) {
  for (InputCodec codec : {InputCodec::kH264, InputCodec::kH265}) {
    SCOPED_TRACE(static_cast<int>(codec));
    constexpr int kFrames = 6;
    const codec_test::Stream stream = codec_test::EncodeStream(codec, kWidth, kHeight, kFrames);
    Delivered delivered;
    MppDecoder decoder;
    ASSERT_TRUE(decoder.Open(codec, 30, kWidth, kHeight, Collect(&delivered)));
    EXPECT_EQ(decoder.output_size(), 0u);
    Captured logs = CaptureLogs([&] {
      ASSERT_TRUE(decoder.Decode(stream.header.data(), stream.header.size(), false, 0));
      for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t>& packet = stream.packets[static_cast<size_t>(i)];
        ASSERT_TRUE(decoder.Decode(packet.data(), packet.size(), i == kFrames - 1,
                                   static_cast<uint64_t>(i) * 33));
      }
    });
    EXPECT_TRUE(HasMessage(logs.out, "INFO",
                           "MPP decoder info change acknowledged with external DRM buffers"))
        << logs.out;
    ASSERT_EQ(delivered.frames.size(), static_cast<size_t>(kFrames)) << logs.err;
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(delivered.frames[i].width, kWidth);
      EXPECT_EQ(delivered.frames[i].pts_ms, static_cast<uint64_t>(i) * 33);
      EXPECT_LT(LumaError(delivered.luma[i], kWidth, kHeight, i), 12.0) << "picture " << i;
    }
    decoder.Close();
  }
}

// When the last picture is lost the end of stream comes on a frame without a
// buffer; the drain must end there instead of waiting out its retrieval limit.
TEST_F(MppDecoderTest, EndOfStreamWithoutAPictureEndsTheDrainAtOnce) {
  for (InputCodec codec : {InputCodec::kH264, InputCodec::kH265}) {
    SCOPED_TRACE(static_cast<int>(codec));
    constexpr int kFrames = 4;
    const codec_test::Stream stream = codec_test::EncodeStream(codec, kWidth, kHeight, kFrames);
    Delivered delivered;
    MppDecoder decoder;
    ASSERT_TRUE(decoder.Open(codec, 30, kWidth, kHeight, Collect(&delivered)));
    ASSERT_TRUE(decoder.Decode(stream.header.data(), stream.header.size(), false, 0));
    for (int i = 0; i + 1 < kFrames; ++i) {
      const std::vector<uint8_t>& packet = stream.packets[static_cast<size_t>(i)];
      ASSERT_TRUE(
          decoder.Decode(packet.data(), packet.size(), false, static_cast<uint64_t>(i) * 33));
    }
    const std::vector<uint8_t>& last = stream.packets.back();
    std::chrono::steady_clock::duration took{};
    Captured logs;
    {
      ScopedFault lost("mpp.dec.drop_frame", FaultMode::kNth, 3);  // the last picture
      logs = CaptureLogs([&] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(decoder.Decode(last.data(), last.size(), true, (kFrames - 1) * 33));
        took = std::chrono::steady_clock::now() - start;
      });
      EXPECT_EQ(rkemu::FaultFireCount("mpp.dec.drop_frame"), 1);
    }
    EXPECT_TRUE(HasMessage(logs.out + logs.err, "ERROR",
                           "MPP decoder returned frame with null buffer, errinfo=0 discard=0"));
    EXPECT_EQ(logs.out.find("while draining eos tail frames"), std::string::npos) << logs.out;
    // The retrieval limit alone is 6 s; half of it leaves a busy machine room
    // for the decode itself.
    EXPECT_LT(took, std::chrono::seconds(3));
    ASSERT_EQ(delivered.frames.size(), static_cast<size_t>(kFrames - 1));
    for (int i = 0; i + 1 < kFrames; ++i)
      EXPECT_EQ(delivered.frames[i].pts_ms, static_cast<uint64_t>(i) * 33);
    decoder.Close();
  }
}

TEST_F(MppDecoderTest, MjpegInfoChangeAdoptsTheStreamSize) {
  Delivered delivered;
  MppDecoder decoder;
  // Opened for a smaller picture than the stream carries.
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, 16, 16, Collect(&delivered)));
  EXPECT_EQ(decoder.output_size(), size_t{16} * 16 * 4);
  // The packet that reveals the new size may be consumed by the change.
  Captured logs = CaptureLogs([&] { DecodeMjpeg(&decoder, 1, false, 33); });
  EXPECT_TRUE(
      HasMessage(logs.out, "INFO", "MPP decoder info change acknowledged using internal buffers"))
      << logs.out;
  EXPECT_EQ(decoder.width(), kWidth);
  EXPECT_EQ(decoder.height(), kHeight);
  EXPECT_GE(decoder.output_size(), size_t{64} * 48 * 4);

  delivered.frames.clear();
  delivered.luma.clear();
  ASSERT_TRUE(DecodeMjpeg(&decoder, 2, false, 66));
  ASSERT_EQ(delivered.frames.size(), 1u);
  EXPECT_EQ(delivered.frames[0].width, kWidth);
  EXPECT_EQ(delivered.frames[0].height, kHeight);
  EXPECT_LT(LumaError(delivered.luma[0], kWidth, kHeight, 2), 6.0);
}

TEST_F(MppDecoderTest, FailedInfoChangeFailsTheCall) {
  struct Case {
    const char* point;
    long nth;  // counted from the first Decode call
    const char* text;
    const char* cause;
  };
  const Case cases[] = {
      {"mpp.group.get", 1, "mpp_buffer_group_get_internal failed: ",
       "mpp_buffer_group_get returned -1 (MPP_NOK): external frame group"},
      {"mpp.control", 1, "MPP_DEC_SET_EXT_BUF_GROUP failed: ",
       "mpi->control(MPP_DEC_SET_EXT_BUF_GROUP) returned -1 (MPP_NOK)"},
      {"mpp.group.limit", 1, "mpp_buffer_group_limit_config failed: ",
       "mpp_buffer_group_limit_config returned -1 (MPP_NOK): external frame group"},
      {"mpp.control", 2, "MPP_DEC_SET_INFO_CHANGE_READY failed: ",
       "mpi->control(MPP_DEC_SET_INFO_CHANGE_READY) returned -1 (MPP_NOK)"},
  };
  const codec_test::Stream stream = codec_test::EncodeStream(InputCodec::kH264, kWidth, kHeight, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.nth));
    Delivered delivered;
    MppDecoder decoder;
    ASSERT_TRUE(decoder.Open(InputCodec::kH264, 30, kWidth, kHeight, Collect(&delivered)));
    Captured logs;
    bool ok = true;
    {
      ScopedFault fault(c.point, FaultMode::kNth, c.nth);
      logs = CaptureLogs([&] {
        for (size_t i = 0; i < stream.packets.size() && ok; ++i) {
          ok = decoder.Decode(stream.packets[i].data(), stream.packets[i].size(),
                              i + 1 == stream.packets.size(), 0);
        }
      });
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(HasErrorWithResult(logs.err, c.text)) << logs.err;
    EXPECT_EQ(decoder.last_failure().Describe(), c.cause);
    EXPECT_TRUE(delivered.frames.empty());
    EXPECT_TRUE(decoder.is_open());
  }
}

TEST_F(MppDecoderTest, ProgressRecordsAreSampled) {
  // H.264 keeps the per-packet wait short (one empty retrieval in normal flow).
  constexpr int kPackets = 61;
  const codec_test::Stream stream = codec_test::EncodeStream(InputCodec::kH264, 32, 32, kPackets);
  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kH264, 30, 32, 32, nullptr));
  Captured logs = CaptureLogs([&] {
    for (int i = 0; i < kPackets; ++i) {
      const std::vector<uint8_t>& packet = stream.packets[static_cast<size_t>(i)];
      decoder.Decode(packet.data(), packet.size(), i == kPackets - 1, 0);
    }
  });
  std::vector<int> input_records;
  std::vector<int> accepted_records;
  for (const std::string& message : Messages(logs.out, "INFO")) {
    int n = 0;
    if (sscanf(message.c_str(), "MPP decode input packet #%d", &n) == 1) input_records.push_back(n);
    if (sscanf(message.c_str(), "MPP decode_put_packet accepted packet #%d", &n) == 1)
      accepted_records.push_back(n);
  }
  const std::vector<int> expected{1, 2, 3, 4, 5, 30, 60};
  EXPECT_EQ(input_records, expected);  // the last packet (61) is not sampled though it carries eos
  EXPECT_EQ(accepted_records, expected);
  EXPECT_TRUE(HasMessage(logs.out, "INFO",
                         "MPP decode input packet #30 size=" +
                             std::to_string(stream.packets[29].size()) + " pts_ms=0 eos=0"));
}

TEST_F(MppDecoderTest, MissingFrameTimeStampFallsBackToTheArgument) {
  Delivered delivered;
  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
  {
    ScopedFault unset("mpp.dec.no_pts", FaultMode::kOnce);
    ASSERT_TRUE(DecodeMjpeg(&decoder, 0, false, 4242));
    EXPECT_EQ(rkemu::FaultFireCount("mpp.dec.no_pts"), 1);
  }
  ASSERT_EQ(delivered.frames.size(), 1u);
  EXPECT_EQ(delivered.frames[0].pts_ms, 4242u);
}

// With the debug channel switched on, one MJPEG packet reports its way through
// the loop, each event with the loop's counters in its data.
TEST_F(MppDecoderTest, DebugEventsFollowTheLoop) {
  const testsupport::TempDir folder;
  const std::string& dir = folder.path();
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  testsupport::HttpCollector collector;
  mkdir(".dbg", 0755);
  std::ofstream(".dbg/mpp-decode-hang.env") << "DEBUG_SERVER_URL=" << collector.url() << "\n";
  setenv("RK3576_MPP_DEBUG_REPORT", "1", 1);
  SetDebugPosterNice(0);  // what is posted is checked here, not how the poster yields

  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, nullptr));
  const size_t size = MjpegStream().packets[0].size();
  CaptureLogs([&] { EXPECT_TRUE(DecodeMjpeg(&decoder, 0, false, 33)); });
  decoder.Close();
  unsetenv("RK3576_MPP_DEBUG_REPORT");
  ASSERT_EQ(chdir(previous), 0);

  ASSERT_TRUE(collector.WaitFor(4, testsupport::kBackgroundWaitMs));
  struct Expected {
    const char* location;
    const char* hypothesis;
    std::vector<std::string> keys;
  };
  const Expected expected[] = {
      {"mpp_decoder:decode-entry", "A", {"packet_count", "size", "pts_ms", "eos", "codec"}},
      {"mpp_decoder:decode-put-packet", "A", {"packet_count", "decode_put_us", "eos"}},
      {"mpp_decoder:frame-output",
       "C",
       {"packet_count", "frame_count", "pts", "width", "height", "eos", "errinfo", "discard",
        "decode_wait_us"}},
      {"mpp_decoder:decode-drain-stop",
       "A",
       {"packet_count", "empty_retry_count", "max_empty_retry", "drain_mode", "decode_wait_us",
        "got_output_frame"}},
  };
  const std::vector<std::string> bodies = collector.bodies();
  ASSERT_EQ(bodies.size(), 4u);
  std::vector<testsupport::JsonValue> events(4);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(testsupport::ParseJson(bodies[i], &events[i])) << bodies[i];
    EXPECT_EQ(events[i].Find("location")->text, expected[i].location);
    EXPECT_EQ(events[i].Find("hypothesisId")->text, expected[i].hypothesis);
    EXPECT_EQ(events[i].Find("data")->Keys(), expected[i].keys) << bodies[i];
  }
  const testsupport::JsonValue& entry = *events[0].Find("data");
  EXPECT_EQ(entry.Find("packet_count")->text, "1");
  EXPECT_EQ(entry.Find("size")->text, std::to_string(size));
  EXPECT_EQ(entry.Find("pts_ms")->text, "33");
  EXPECT_EQ(entry.Find("eos")->text, "false");
  EXPECT_EQ(entry.Find("codec")->text, "mjpeg");
  const testsupport::JsonValue& frame = *events[2].Find("data");
  EXPECT_EQ(frame.Find("frame_count")->text, "1");
  EXPECT_EQ(frame.Find("pts")->text, "33");
  EXPECT_EQ(frame.Find("width")->text, "64");
  const testsupport::JsonValue& stop = *events[3].Find("data");
  EXPECT_EQ(stop.Find("empty_retry_count")->text, "21");
  EXPECT_EQ(stop.Find("max_empty_retry")->text, "20");
  EXPECT_EQ(stop.Find("drain_mode")->text, "false");
  EXPECT_EQ(stop.Find("got_output_frame")->text, "true");
}

// A collector that accepts and never answers: the loop queues its events and
// goes on. When the stream is decoded, the first post is still waiting on the
// collector and no other has reached it: the loop waited for none of them.
TEST_F(MppDecoderTest, StalledCollectorNeverHoldsTheLoop) {
  const testsupport::TempDir folder;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  testsupport::HttpCollector stalled(/*silent=*/true);
  mkdir(".dbg", 0755);
  std::ofstream(".dbg/mpp-decode-hang.env") << "DEBUG_SERVER_URL=" << stalled.url() << "\n";
  setenv("RK3576_MPP_DEBUG_REPORT", "1", 1);
  SetDebugPosterNice(0);  // the post must reach the collector within its bound
  const DebugEventCounts before = GetDebugEventCounts();

  Delivered delivered;
  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, Collect(&delivered)));
  CaptureLogs([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(DecodeMjpeg(&decoder, i, i == 2, static_cast<uint64_t>(i) * 33));
    }
  });
  decoder.Close();
  const DebugEventCounts after = GetDebugEventCounts();
  unsetenv("RK3576_MPP_DEBUG_REPORT");
  ASSERT_EQ(chdir(previous), 0);

  EXPECT_EQ(delivered.frames.size(), 3u);
  EXPECT_GE(after.raised - before.raised, 9u);  // entry, put and frame of each packet
  EXPECT_EQ(after.answered - before.answered, 0u);
  EXPECT_EQ(after.unanswered - before.unanswered, 0u);
  ASSERT_TRUE(stalled.WaitFor(1, testsupport::kBackgroundWaitMs));
  EXPECT_EQ(stalled.targets().size(), 1u);
  EXPECT_EQ(stalled.ClosedByClient(), 0u);
  // The queued ones go; the post under way ends within its bound.
  DrainDebugEvents(std::chrono::milliseconds(0));
}

TEST_F(MppDecoderTest, EachOpenFailureLeavesItClosedAndSaysWhy) {
  struct Case {
    const char* point;
    long nth;
    const char* text;
    const char* cause;
  };
  const Case cases[] = {
      {"mpp.create", 1, "mpp_create failed: ", "mpp_create returned -4 (MPP_ERR_MALLOC)"},
      {"mpp.init", 1, "mpp_init decoder failed: ", "mpp_init returned -1002 (MPP_ERR_INIT)"},
      // One log text for the four calls of the configuration; the cause tells them apart.
      {"mpp.cfg.init", 1,
       "Failed to configure decoder: ", "mpp_dec_cfg_init returned -4 (MPP_ERR_MALLOC)"},
      {"mpp.control", 1,
       "Failed to configure decoder: ", "mpi->control(MPP_DEC_GET_CFG) returned -1 (MPP_NOK)"},
      {"mpp.dec.cfg", 1,
       "Failed to configure decoder: ", "mpi->control(MPP_DEC_SET_CFG) returned -1 (MPP_NOK)"},
      {"mpp.group.get", 1, "mpp_buffer_group_get_internal for MJPEG input failed: ",
       "mpp_buffer_group_get_internal returned -1 (MPP_NOK): MJPEG input group"},
      {"mpp.group.get", 2, "mpp_buffer_group_get_internal for MJPEG frame failed: ",
       "mpp_buffer_group_get_internal returned -1 (MPP_NOK): MJPEG frame group"},
      {"mpp.group.limit", 1, "mpp_buffer_group_limit_config for MJPEG failed: ",
       "mpp_buffer_group_limit_config returned -1 (MPP_NOK): MJPEG frame group"},
      {"mpp.buffer.get", 1, "mpp_buffer_get for MJPEG output failed: ",
       "mpp_buffer_get returned -1 (MPP_NOK): MJPEG output buffer"},
      {"mpp.frame.init", 1, "mpp_frame_init for MJPEG output failed: ",
       "mpp_frame_init returned -4 (MPP_ERR_MALLOC): MJPEG output frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.nth));
    MppDecoder decoder;
    Captured logs;
    {
      ScopedFault fault(c.point, FaultMode::kNth, c.nth);
      logs = CaptureLogs(
          [&] { EXPECT_FALSE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, nullptr)); });
    }
    EXPECT_TRUE(HasErrorWithResult(logs.err, c.text)) << logs.err;
    EXPECT_EQ(decoder.last_failure().Describe(), c.cause);
    EXPECT_FALSE(decoder.is_open());
    EXPECT_EQ(decoder.output_size(), 0u);
    EXPECT_FALSE(DecodeMjpeg(&decoder, 0, false, 0));
  }
}

TEST_F(MppDecoderTest, InputPacketFailuresAreReported) {
  struct Case {
    const char* point;
    const char* text;
    const char* cause;
  };
  const Case cases[] = {
      {"mpp.buffer.get", "mpp_buffer_get for MJPEG input failed: ",
       "mpp_buffer_get returned -1 (MPP_NOK): MJPEG input buffer"},
      {"mpp.buffer.write", "mpp_buffer_write for MJPEG input failed: ",
       "mpp_buffer_write returned -1 (MPP_NOK): MJPEG input buffer"},
      {"mpp.packet.init", "mpp_packet_init_with_buffer failed: ",
       "mpp_packet_init_with_buffer returned -4 (MPP_ERR_MALLOC)"},
  };
  MppDecoder decoder;
  ASSERT_TRUE(decoder.Open(InputCodec::kMjpeg, 30, kWidth, kHeight, nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    Captured logs;
    {
      ScopedFault fault(c.point, FaultMode::kOnce);
      logs = CaptureLogs([&] { EXPECT_FALSE(DecodeMjpeg(&decoder, 0, false, 0)); });
    }
    EXPECT_TRUE(HasErrorWithResult(logs.err, c.text)) << logs.err;
    EXPECT_EQ(decoder.last_failure().Describe(), c.cause);
    EXPECT_EQ(decoder.packet_count(), 0u);  // counted only once the packet is built
  }
}

TEST_F(MppDecoderTest, ClosedDecoderIsHarmless) {
  MppDecoder decoder;
  decoder.Close();
  decoder.Reset();
  EXPECT_FALSE(decoder.is_open());
  EXPECT_EQ(decoder.codec(), InputCodec::kMjpeg);
  EXPECT_FALSE(DecodeMjpeg(&decoder, 0, false, 0));
}

}  // namespace
}  // namespace velkari
