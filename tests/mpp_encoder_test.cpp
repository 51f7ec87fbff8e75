#include "media/mpp_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "media/internal/encoder_settings.h"
#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/internal/diagnostics.h"
#include "tests/codec_test_helpers.h"

namespace velkari {
namespace {

using rkemu::FaultMode;
using rkemu::ScopedFault;

using codec_test::CaptureLogs;
using codec_test::HasErrorWithResult;
using codec_test::OpenDescriptorCount;
using codec_test::WritePicture;

// NAL unit types of an Annex B stream.
std::set<int> NalTypes(const std::vector<uint8_t>& bytes, InputCodec codec) {
  std::set<int> types;
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      const uint8_t head = bytes[i + 3];
      types.insert(codec == InputCodec::kH265 ? (head >> 1) & 0x3f : head & 0x1f);
    }
  }
  return types;
}

class MppEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rkemu::ClearFaults();
    buffers_before_ = rkemu::mpp::LiveBufferCount();
    descriptors_before_ = OpenDescriptorCount();
  }
  void TearDown() override {
    rkemu::ClearFaults();
    // Every test closes or destroys its encoders before it ends.
    EXPECT_EQ(rkemu::mpp::LiveBufferCount(), buffers_before_);
    EXPECT_EQ(OpenDescriptorCount(), descriptors_before_);
  }

  long buffers_before_ = 0;
  int descriptors_before_ = 0;
};

TEST_F(MppEncoderTest, StridesAndBufferSizes) {
  struct Case {
    int width, height;
    int hor_stride, ver_stride;
    size_t frame_size, motion_size;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1088, 3133440, 32640},  // 1080 lines round up to 1088
      {1280, 720, 1280, 720, 1474560, 14400},    // the buffer rows round up to 768
      {100, 50, 112, 64, 12288, 128},
      {16, 16, 16, 16, 6144, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    MppEncoder encoder;
    ASSERT_TRUE(encoder.Open(c.width, c.height, 30, 4000000, InputCodec::kMjpeg));
    EXPECT_EQ(encoder.hor_stride(), c.hor_stride);
    EXPECT_EQ(encoder.ver_stride(), c.ver_stride);
    EXPECT_EQ(encoder.frame_size(), c.frame_size);
    EXPECT_EQ(encoder.motion_size(), c.motion_size);
  }
}

TEST_F(MppEncoderTest, InputBufferExistsOnlyWhileOpen) {
  MppEncoder encoder;
  EXPECT_EQ(encoder.input_fd(), -1);
  EXPECT_EQ(encoder.input_addr(), nullptr);
  EXPECT_TRUE(encoder.NeedMotionBuffer());

  ASSERT_TRUE(encoder.Open(64, 48, 30, 1000000, InputCodec::kMjpeg));
  EXPECT_GE(encoder.input_fd(), 0);
  EXPECT_NE(encoder.input_addr(), nullptr);
  EXPECT_FALSE(encoder.NeedMotionBuffer());

  encoder.Close();
  EXPECT_EQ(encoder.input_fd(), -1);
  EXPECT_EQ(encoder.input_addr(), nullptr);
  EXPECT_EQ(encoder.codec(), InputCodec::kH264);
  EXPECT_TRUE(encoder.NeedMotionBuffer());
  EXPECT_EQ(encoder.hor_stride(), 0);
  EXPECT_EQ(encoder.frame_size(), 0u);
  encoder.Close();  // closing twice is harmless
}

TEST_F(MppEncoderTest, MjpegHasNoHeaderAndEncodesJpeg) {
  MppEncoder encoder;
  ASSERT_TRUE(encoder.Open(64, 48, 30, 1000000, InputCodec::kMjpeg));
  std::vector<uint8_t> header{1, 2, 3};
  EXPECT_TRUE(encoder.GetHeader(&header));
  EXPECT_TRUE(header.empty());

  WritePicture(encoder, 64, 48, 0);
  std::vector<uint8_t> first;
  ASSERT_TRUE(encoder.EncodeCurrentFrame(0, &first));
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[0], 0xFF);
  EXPECT_EQ(first[1], 0xD8);
  EXPECT_EQ(first[first.size() - 2], 0xFF);
  EXPECT_EQ(first.back(), 0xD9);

  // The picture stays in the input buffer, and `out` is replaced, not appended.
  std::vector<uint8_t> second{9, 9};
  ASSERT_TRUE(encoder.EncodeCurrentFrame(33, &second));
  EXPECT_EQ(second, first);
}

TEST_F(MppEncoderTest, StreamCodecsGiveParameterSets) {
  struct Case {
    InputCodec codec;
    std::set<int> header_types;
  };
  const Case cases[] = {
      {InputCodec::kH264, {7, 8}},        // SPS, PPS
      {InputCodec::kH265, {32, 33, 34}},  // VPS, SPS, PPS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.codec));
    MppEncoder encoder;
    ASSERT_TRUE(encoder.Open(64, 48, 30, 500000, c.codec));
    EXPECT_TRUE(encoder.NeedMotionBuffer());
    std::vector<uint8_t> header;
    ASSERT_TRUE(encoder.GetHeader(&header));
    const std::set<int> types = NalTypes(header, c.codec);
    for (int type : c.header_types) EXPECT_EQ(types.count(type), 1u) << "NAL type " << type;

    WritePicture(encoder, 64, 48, 0);
    std::vector<uint8_t> frame;
    ASSERT_TRUE(encoder.EncodeCurrentFrame(0, &frame));
    // Parameter sets come again with the IDR frame.
    const std::set<int> frame_types = NalTypes(frame, c.codec);
    for (int type : c.header_types) EXPECT_EQ(frame_types.count(type), 1u) << "NAL type " << type;
  }
}

TEST_F(MppEncoderTest, NullOutputIsRefused) {
  MppEncoder encoder;
  ASSERT_TRUE(encoder.Open(64, 48, 30, 500000, InputCodec::kH264));
  EXPECT_FALSE(encoder.GetHeader(nullptr));
  EXPECT_FALSE(encoder.EncodeCurrentFrame(0, nullptr));
  // A refusal without a platform call leaves no cause behind, not even an
  // older one that would then be blamed for it.
  std::vector<uint8_t> out;
  {
    ScopedFault fault("mpp.enc.put_frame", FaultMode::kOnce);
    CaptureLogs([&] { EXPECT_FALSE(encoder.EncodeCurrentFrame(0, &out)); });
  }
  ASSERT_FALSE(encoder.last_failure().empty());
  EXPECT_FALSE(encoder.EncodeCurrentFrame(0, nullptr));
  EXPECT_TRUE(encoder.last_failure().empty()) << encoder.last_failure().Describe();
}

TEST_F(MppEncoderTest, EachOpenFailureLeavesItClosedAndSaysWhy) {
  struct Case {
    const char* point;
    long nth;
    const char* text;
    const char* cause;
  };
  const Case cases[] = {
      {"mpp.group.get", 1, "mpp_buffer_group_get_internal failed: ",
       "mpp_buffer_group_get_internal returned -1 (MPP_NOK)"},
      {"mpp.buffer.get", 1,
       "mpp_buffer_get(frame) failed: ", "mpp_buffer_get returned -1 (MPP_NOK): frame buffer"},
      {"mpp.buffer.get", 2,
       "mpp_buffer_get(packet) failed: ", "mpp_buffer_get returned -1 (MPP_NOK): packet buffer"},
      {"mpp.buffer.get", 3,
       "mpp_buffer_get(motion) failed: ", "mpp_buffer_get returned -1 (MPP_NOK): motion buffer"},
      {"mpp.create", 1, "mpp_create encoder failed: ", "mpp_create returned -4 (MPP_ERR_MALLOC)"},
      {"mpp.init", 1, "mpp_init encoder failed: ", "mpp_init returned -1002 (MPP_ERR_INIT)"},
      {"mpp.cfg.init", 1,
       "mpp_enc_cfg_init failed: ", "mpp_enc_cfg_init returned -4 (MPP_ERR_MALLOC)"},
      {"mpp.enc.cfg", 1,
       "MPP_ENC_SET_CFG failed: ", "mpi->control(MPP_ENC_SET_CFG) returned -1 (MPP_NOK)"},
      {"mpp.control", 3, "MPP_ENC_SET_HEADER_MODE failed: ",
       "mpi->control(MPP_ENC_SET_HEADER_MODE) returned -1 (MPP_NOK)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.nth));
    MppEncoder encoder;
    std::string errors;
    {
      ScopedFault fault(c.point, FaultMode::kNth, c.nth);
      errors = CaptureLogs([&] {
                 EXPECT_FALSE(encoder.Open(64, 48, 30, 500000, InputCodec::kH264));
               }).err;
    }
    EXPECT_TRUE(HasErrorWithResult(errors, c.text)) << errors;
    EXPECT_EQ(encoder.last_failure().Describe(), c.cause);
    EXPECT_EQ(encoder.input_fd(), -1);
    EXPECT_EQ(encoder.input_addr(), nullptr);
    EXPECT_EQ(encoder.hor_stride(), 0);
    // A failed Open leaves nothing behind that a second Open would trip over,
    // and the second Open starts without the first one's cause.
    EXPECT_TRUE(encoder.Open(64, 48, 30, 500000, InputCodec::kH264));
    EXPECT_TRUE(encoder.last_failure().empty()) << encoder.last_failure().Describe();
  }
}

TEST_F(MppEncoderTest, FailedEncodeLeavesEncoderUsable) {
  struct Case {
    const char* point;
    FaultMode mode;
    const char* text;  // nullptr: the failure is not logged
    const char* cause;
  };
  const Case cases[] = {
      {"mpp.frame.init", FaultMode::kOnce, nullptr, "mpp_frame_init returned -4 (MPP_ERR_MALLOC)"},
      {"mpp.packet.init", FaultMode::kOnce, "mpp_packet_init_with_buffer failed: ",
       "mpp_packet_init_with_buffer returned -4 (MPP_ERR_MALLOC)"},
      {"mpp.enc.put_frame", FaultMode::kOnce,
       "encode_put_frame failed: ", "mpi->encode_put_frame returned -1 (MPP_NOK)"},
      {"mpp.enc.get_packet", FaultMode::kOnce,
       "encode_get_packet failed: ", "mpi->encode_get_packet returned -1 (MPP_NOK)"},
      // An encoder that keeps answering without a packet must not hang the run.
      // It answers success each time, and the cause says so.
      {"mpp.enc.no_packet", FaultMode::kAlways,
       "encode_get_packet returned no packet for too long: ",
       "mpi->encode_get_packet returned 0 (MPP_OK): without a packet, repeatedly for 3000 ms"},
  };
  MppEncoder encoder;
  ASSERT_TRUE(encoder.Open(64, 48, 30, 1000000, InputCodec::kMjpeg));
  WritePicture(encoder, 64, 48, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    std::vector<uint8_t> out;
    std::string errors;
    {
      ScopedFault fault(c.point, c.mode);
      errors = CaptureLogs([&] { EXPECT_FALSE(encoder.EncodeCurrentFrame(0, &out)); }).err;
    }
    if (c.text != nullptr) {
      EXPECT_TRUE(HasErrorWithResult(errors, c.text)) << errors;
    }
    EXPECT_EQ(encoder.last_failure().Describe(), c.cause);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(encoder.EncodeCurrentFrame(33, &out));
    EXPECT_FALSE(out.empty());
  }
}

TEST_F(MppEncoderTest, FailedHeaderNamesTheFailingCall) {
  const struct {
    const char* point;
    const char* text;
    const char* cause;
  } cases[] = {
      {"mpp.packet.init", "mpp_packet_init_with_buffer failed: ",
       "mpp_packet_init_with_buffer returned -4 (MPP_ERR_MALLOC)"},
      {"mpp.enc.header",
       "MPP_ENC_GET_HDR_SYNC failed: ", "mpi->control(MPP_ENC_GET_HDR_SYNC) returned -1 (MPP_NOK)"},
  };
  MppEncoder encoder;
  ASSERT_TRUE(encoder.Open(64, 48, 30, 500000, InputCodec::kH265));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    std::vector<uint8_t> header;
    std::string errors;
    {
      ScopedFault fault(c.point, FaultMode::kOnce);
      errors = CaptureLogs([&] { EXPECT_FALSE(encoder.GetHeader(&header)); }).err;
    }
    EXPECT_TRUE(HasErrorWithResult(errors, c.text)) << errors;
    EXPECT_EQ(encoder.last_failure().Describe(), c.cause);
    EXPECT_TRUE(encoder.GetHeader(&header));
  }
}

TEST_F(MppEncoderTest, PartitionsAndEmptyAnswersStillGiveTheWholeFrame) {
  MppEncoder encoder;
  ASSERT_TRUE(encoder.Open(64, 48, 30, 1000000, InputCodec::kMjpeg));
  WritePicture(encoder, 64, 48, 5);
  std::vector<uint8_t> whole;
  ASSERT_TRUE(encoder.EncodeCurrentFrame(0, &whole));
  for (const char* point : {"mpp.enc.partition", "mpp.enc.no_packet"}) {
    SCOPED_TRACE(point);
    std::vector<uint8_t> joined;
    {
      ScopedFault fault(point, FaultMode::kOnce);
      ASSERT_TRUE(encoder.EncodeCurrentFrame(0, &joined));
      EXPECT_EQ(rkemu::FaultFireCount(point), 1);
    }
    EXPECT_EQ(joined, whole);
  }
}

// A retrieval that fails part-way through a partitioned frame must not leave
// the rest of it to be collected as the next frame.
TEST_F(MppEncoderTest, FrameCutShortByAFailedRetrievalNeverLeaksIntoTheNext) {
  MppEncoder encoder;
  ASSERT_TRUE(encoder.Open(64, 64, 30, 1000000, InputCodec::kMjpeg));
  WritePicture(encoder, 64, 64, 7);
  std::vector<uint8_t> next_picture;
  ASSERT_TRUE(encoder.EncodeCurrentFrame(0, &next_picture));
  ASSERT_GE(next_picture.size(), 4u);
  ASSERT_EQ(next_picture[0], 0xFF);
  ASSERT_EQ(next_picture[1], 0xD8);
  ASSERT_EQ(next_picture.back(), 0xD9);

  for (long failing_retrieval : {1L, 2L, 3L}) {  // the frame comes out in 3 partitions
    SCOPED_TRACE("retrieval #" + std::to_string(failing_retrieval) + " fails");
    WritePicture(encoder, 64, 64, 1);
    std::vector<uint8_t> out;
    std::string errors;
    {
      ScopedFault split("mpp.enc.partition", FaultMode::kOnce);
      ScopedFault stop("mpp.enc.get_packet", FaultMode::kNth, failing_retrieval);
      errors = CaptureLogs([&] { EXPECT_FALSE(encoder.EncodeCurrentFrame(0, &out)); }).err;
      EXPECT_EQ(rkemu::FaultFireCount("mpp.enc.partition"), 1);
      EXPECT_EQ(rkemu::FaultFireCount("mpp.enc.get_packet"), 1);
    }
    EXPECT_TRUE(HasErrorWithResult(errors, "encode_get_packet failed: ")) << errors;
    EXPECT_EQ(encoder.last_failure().Describe(), "mpi->encode_get_packet returned -1 (MPP_NOK)");

    WritePicture(encoder, 64, 64, 7);
    // The encoder stays usable, and gives this picture's JPEG alone.
    EXPECT_TRUE(encoder.EncodeCurrentFrame(33, &out));
    EXPECT_EQ(out, next_picture);
  }
}

TEST(EncoderSettingsTest, LevelsFollowTheLumaRate) {
  struct Case {
    int width, height, fps;
    int h264, h265;
  };
  const Case cases[] = {
      {1280, 720, 30, 31, 93},  // exactly the lowest bound
      {1280, 720, 31, 42, 120},  {1920, 1080, 30, 42, 120},
      {2560, 1440, 60, 50, 150}, {3840, 2160, 30, 52, 153},
      {3840, 2160, 60, 52, 153},  // exactly the highest bound
      {3840, 2160, 61, 62, 180}, {7680, 4320, 30, 62, 180},
      {1920, 1080, 0, 31, 93},  // no frame rate counts as 1 frame/s
      {1920, 1080, -5, 31, 93},
  };
  for (const Case& c : cases) {
    const CodecLevels levels = LevelsFor(c.width, c.height, c.fps);
    EXPECT_EQ(levels.h264, c.h264) << c.width << "x" << c.height << "@" << c.fps;
    EXPECT_EQ(levels.h265, c.h265) << c.width << "x" << c.height << "@" << c.fps;
  }
}

TEST(EncoderSettingsTest, DerivedValuesSaturateInsteadOfOverflowing) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(GopFor(30), 60);
  EXPECT_EQ(GopFor(0), 0);
  EXPECT_EQ(GopFor(kMax), kMax);
  EXPECT_EQ(GopFor(kMax / 2 + 1), kMax);
  EXPECT_EQ(GopFor(kMin), kMin);

  EXPECT_EQ(BpsMaxFor(8000000), 8500000);
  EXPECT_EQ(BpsMinFor(8000000), 7500000);
  EXPECT_EQ(BpsMaxFor(1000001), 1062501);  // truncated
  EXPECT_EQ(BpsMinFor(1000001), 937500);
  EXPECT_EQ(BpsMaxFor(kMax), kMax);
  EXPECT_EQ(BpsMinFor(kMax), static_cast<int32_t>(int64_t{kMax} * 15 / 16));
}

}  // namespace
}  // namespace velkari
