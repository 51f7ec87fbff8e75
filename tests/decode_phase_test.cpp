#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/internal/phases.h"
#include "common/interrupt.h"
#include "platform/emulated/fault/fault_injection.h"
#include "runcore/catalogue.h"
#include "tests/codec_test_helpers.h"
#include "tests/phase_test_fixture.h"

namespace tarnwick {
namespace {

using rkemu::FaultMode;
using rkemu::ScopedFault;

// An MJPG stream from the encode phase, as the runner hands it on.
EncodedStream MjpgStream(int packets) {
  tarnwick::Run encoded;
  EncodedStream stream;
  codec_test::CaptureLogs([&] {
    RunEncodeBenchmark(SmallRun(0, packets), Tiny(), VideoCodecFor("mjpg"), &encoded, &stream);
  });
  EXPECT_TRUE(encoded.success);
  return stream;
}

tarnwick::Run Decode(const BenchmarkConfig& config, const EncodedStream& stream) {
  tarnwick::Run result;
  codec_test::CaptureLogs([&] { RunDecodeBenchmark(config, Tiny(), stream, &result); });
  return result;
}

TEST(DecodePhaseTest, EveryMeasuredPictureCounts) {
  const int descriptors_before = codec_test::OpenDescriptorCount();
  const tarnwick::Run r = Decode(SmallRun(2, 3), MjpgStream(5));
  EXPECT_TRUE(r.success) << r.error;
  EXPECT_FALSE(r.video().partial);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.video().codec.name, "mjpg");
  EXPECT_EQ(r.video().resolution.name, "tiny");
  EXPECT_EQ(r.video().decoded_frames, 3);
  EXPECT_EQ(r.video().expected_decoded_frames, 3);
  EXPECT_GT(r.mean_ms, 0.0);
  EXPECT_GE(r.p95_ms, r.mean_ms * 0.5);
  EXPECT_GT(r.rate, 0.0);
  EXPECT_EQ(codec_test::OpenDescriptorCount(), descriptors_before);
}

TEST(DecodePhaseTest, DroppedPicturesMakeAPartialRow) {
  EncodedStream stream = MjpgStream(10);
  // Three corrupt packets among the measured ones decode to flagged pictures,
  // which the decoder counts but does not deliver.
  for (size_t i = 4; i < 7; ++i) stream.packets[i].data.assign(64, 0x5a);
  const tarnwick::Run r = Decode(SmallRun(2, 8), stream);
  EXPECT_TRUE(r.success) << r.error;
  EXPECT_TRUE(r.video().partial);
  EXPECT_EQ(r.video().decoded_frames, 5);
  EXPECT_EQ(r.error, "Decoded measured frame count mismatch, expected=8 actual=5");
  EXPECT_GT(r.mean_ms, 0.0);
}

TEST(DecodePhaseTest, HugeFrameCountsDoNotOverflow) {
  constexpr int kMax = std::numeric_limits<int>::max();
  // Pictures 2 and 3 are measured; the bound warm-up + frames lies beyond int.
  const tarnwick::Run r = Decode(SmallRun(1, kMax), MjpgStream(3));
  EXPECT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.video().decoded_frames, 2);
  EXPECT_EQ(r.error, "Decoded measured frame count mismatch, expected=2147483647 actual=2");
}

TEST(DecodePhaseTest, FailuresGiveTheirRows) {
  const EncodedStream stream = MjpgStream(3);
  EncodedStream with_header = stream;
  with_header.header = {0xff, 0xd8};

  struct Case {
    const char* name;
    const char* point;
    long nth;
    BenchmarkConfig config;
    const EncodedStream* input;
    std::string error;
  };
  const EncodedStream empty;
  const Case cases[] = {
      {"no packets", nullptr, 0, SmallRun(0, 3), &empty,
       "No encoded packets available for decode benchmark"},
      {"open", "mpp.create", 1, SmallRun(0, 3), &stream, "MppDecoder::Open failed"},
      {"header", "mpp.dec.put_packet", 1, SmallRun(0, 3), &with_header, "Header decode failed"},
      {"first packet", "mpp.dec.put_packet", 1, SmallRun(0, 3), &stream,
       "Decode failed at packet 0"},
      {"all warm-up", nullptr, 0, SmallRun(5, 3), &stream,
       "No measured decoded frames were collected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ScopedFault> fault;
    if (c.point != nullptr) fault = std::make_unique<ScopedFault>(c.point, FaultMode::kNth, c.nth);
    const tarnwick::Run r = Decode(c.config, *c.input);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.video().partial);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.video().decoded_frames, 0);
    EXPECT_EQ(r.mean_ms, 0.0);
    EXPECT_EQ(r.rate, 0.0);
  }
}

// Asks for a stop once `frames` frames are done, as a signal would.
class InterruptAfter : public ProgressObserver {
 public:
  explicit InterruptAfter(int frames) : left_(frames) {}
  void FrameDone() override {
    if (--left_ == 0) osmerel::RequestInterrupt();
  }

 private:
  int left_;
};

TEST(DecodePhaseTest, InterruptStopsAtTheNextPacketAndReleasesTheDecoder) {
  const EncodedStream stream = MjpgStream(6);
  const int descriptors_before = codec_test::OpenDescriptorCount();
  InterruptAfter interrupt(3);
  tarnwick::Run r;
  codec_test::CaptureLogs(
      [&] { RunDecodeBenchmark(SmallRun(1, 5), Tiny(), stream, &r, interrupt); });
  osmerel::ClearInterrupt();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Interrupted");
  EXPECT_EQ(codec_test::OpenDescriptorCount(), descriptors_before);
}

}  // namespace
}  // namespace tarnwick
