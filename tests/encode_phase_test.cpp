/*
 * Runs the encode benchmark against an emulated codec and checks the result row together with the
 * stream it leaves behind. Each run goes through Encode, which gives back both halves, so packet
 * sizes can be compared with the byte count in the row. Failures are forced by a ScopedFault,
 * which has to be alive while Encode runs. Frames count from 0 with the warm-up frames first, and
 * only later ones add to the encoded bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "benchmark/internal/phases.h"
#include "platform/emulated/fault/fault_injection.h"
#include "runcore/catalogue.h"
#include "tests/codec_test_helpers.h"
#include "tests/phase_test_fixture.h"

namespace tarnwick {
namespace {

using rkemu::FaultMode;
using rkemu::ScopedFault;

struct EncodeRun {
  tarnwick::Run result;
  EncodedStream stream;
};

EncodeRun Encode(const BenchmarkConfig& config, const std::string& codec) {
  EncodeRun run;
  codec_test::CaptureLogs(
      [&] { RunEncodeBenchmark(config, Tiny(), VideoCodecFor(codec), &run.result, &run.stream); });
  return run;
}

// The interval is in whole milliseconds, rounded down: 1000 / 30 gives 33. Rates of 0 or below
// give 1000 like 1 fps, and 2000 fps gives 1 where plain division would give 0.
TEST(FrameIntervalTest, FollowsTheFrameRate) {
  const struct {
    int fps;
    uint64_t interval;
  } cases[] = {{30, 33}, {1, 1000}, {0, 1000}, {-4, 1000}, {2, 500}, {1000, 1}, {2000, 1}};
  for (const auto& c : cases) EXPECT_EQ(FrameIntervalMs(c.fps), c.interval) << "fps " << c.fps;
}

TEST(EncodePhaseTest, SuccessfulRunsFillTheRowAndTheStream) {
  for (const char* codec : {"mjpg", "h264", "h265"}) {
    SCOPED_TRACE(codec);
    const EncodeRun run = Encode(SmallRun(2, 3), codec);
    const tarnwick::Run& r = run.result;
    EXPECT_TRUE(r.success) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.video().resolution.name, "tiny");
    EXPECT_EQ(r.video().codec.name, codec);
    EXPECT_GT(r.rate, 0.0);
    EXPECT_GT(r.mean_ms, 0.0);
    EXPECT_GE(r.p95_ms, 0.0);
    // Two warm-up frames and three measured ones: warm-up packets stay in the stream although
    // their bytes are not counted.
    ASSERT_EQ(run.stream.packets.size(), 5u);
    uint64_t measured_bytes = 0;
    for (size_t i = 0; i < run.stream.packets.size(); ++i) {
      EXPECT_FALSE(run.stream.packets[i].data.empty());
      // Times are multiples of the rounded interval, 0, 33, 66, 99 and 132, so the fourth frame is
      // at 99 and not at 100.
      EXPECT_EQ(run.stream.packets[i].pts_ms, i * 33);
      if (i >= 2) measured_bytes += run.stream.packets[i].data.size();
    }
    EXPECT_EQ(r.video().encoded_bytes, measured_bytes);  // warm-up frames not counted
    EXPECT_EQ(run.stream.header.empty(), std::string(codec) == "mjpg");
  }
}

TEST(EncodePhaseTest, WithoutWarmUpEveryFrameIsMeasured) {
  const EncodeRun run = Encode(SmallRun(0, 2), "mjpg");
  // A failed run may hold fewer than two packets, so the test has to stop here before it indexes
  // them.
  ASSERT_TRUE(run.result.success);
  EXPECT_EQ(run.result.video().encoded_bytes,
            run.stream.packets[0].data.size() + run.stream.packets[1].data.size());
}

TEST(EncodePhaseTest, OpenFailureGivesItsRow) {
  ScopedFault fault("mpp.create", FaultMode::kOnce);
  const EncodeRun run = Encode(SmallRun(2, 3), "h264");
  EXPECT_FALSE(run.result.success);
  EXPECT_EQ(run.result.error, "MppEncoder::Open failed");
  // The row still names its resolution when the encoder never opened, so a failed run can be told
  // apart in the results.
  EXPECT_EQ(run.result.video().resolution.name, "tiny");
  EXPECT_TRUE(run.stream.packets.empty());
}

TEST(EncodePhaseTest, FrameFailureKeepsTheBytesMeasuredSoFar) {
  EncodeRun run;
  {
    // The 26th submission is frame 25 (frames count from 0, warm-up included).
    ScopedFault fault("mpp.enc.put_frame", FaultMode::kNth, 26);
    run = Encode(SmallRun(20, 10), "mjpg");
  }
  EXPECT_FALSE(run.result.success);
  EXPECT_EQ(run.result.error, "EncodeCurrentFrame failed at frame 25");
  ASSERT_EQ(run.stream.packets.size(), 25u);
  uint64_t bytes_20_to_24 = 0;
  // Frames 0 to 19 are warm-up and frame 25 fails, which leaves five measured packets, 20 to 24.
  for (size_t i = 20; i < 25; ++i) bytes_20_to_24 += run.stream.packets[i].data.size();
  EXPECT_EQ(run.result.video().encoded_bytes, bytes_20_to_24);
  // Five measured frames did finish, yet a failed run reports no rate or times.
  EXPECT_EQ(run.result.rate, 0.0);
  EXPECT_EQ(run.result.mean_ms, 0.0);
  EXPECT_EQ(run.result.p95_ms, 0.0);
}

TEST(EncodePhaseTest, HugeFrameCountsDoNotOverflow) {
  constexpr int kMax = std::numeric_limits<int>::max();
  EncodeRun run;
  {
    // The run would last forever; a failing third frame shows that it started.
    ScopedFault fault("mpp.enc.put_frame", FaultMode::kNth, 3);
    // Warm-up plus measured frames is 4294967294, which as a 32-bit int would wrap to -2 and end
    // the loop before its first frame.
    run = Encode(SmallRun(kMax, kMax), "mjpg");
  }
  EXPECT_EQ(run.result.error, "EncodeCurrentFrame failed at frame 2");
  EXPECT_EQ(run.stream.packets.size(), 2u);
}

TEST(EncodePhaseTest, LeavesNoDescriptorsBehind) {
  const int before = codec_test::OpenDescriptorCount();
  // The returned run is dropped at the end of this statement, so nothing of it is alive at the
  // second count.
  Encode(SmallRun(1, 2), "h264");
  EXPECT_EQ(codec_test::OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace tarnwick
