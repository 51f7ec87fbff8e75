// Runs of several passes pooled into the one row the Markdown and CSV show.
#include "runcore/run_pooling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/report_fixture.h"

namespace tarnwick {
namespace {

using Samples = std::vector<std::uint64_t>;
using test_reports::Decode;
using test_reports::Encode;
using test_reports::Infer;
using test_reports::Res720p;

tarnwick::Run EncodePass(Samples samples, double fps, std::uint64_t bytes, double cpu_ms) {
  tarnwick::Run row = Encode(Res720p(), "h264", true, "", fps, 0, 0, bytes);
  row.samples_us = std::move(samples);
  row.cpu_ms = cpu_ms;
  return row;
}

TEST(RunPooling, EncodeFiguresComeFromEveryFrameOfEveryPass) {
  // Pass one: 2 frames in 0.1 s; pass two: 4 frames in 0.1 s.
  const tarnwick::Run pooled = PoolRuns({
      EncodePass({1000, 3000}, 20.0, 100, 1.0),
      EncodePass({2000, 2000, 2000, 10000}, 40.0, 300, 4.0),
  });
  EXPECT_TRUE(pooled.success);
  EXPECT_EQ(pooled.samples_us, (Samples{1000, 3000, 2000, 2000, 2000, 10000}));
  EXPECT_DOUBLE_EQ(pooled.mean_ms, 20000.0 / 6 / 1000);
  EXPECT_DOUBLE_EQ(pooled.p95_ms, 10.0);   // rank llround(5 * 0.95) of the pooled six
  EXPECT_DOUBLE_EQ(pooled.rate, 6 / 0.2);  // not the mean of 20 and 40
  EXPECT_DOUBLE_EQ(pooled.cpu_ms, (2 * 1.0 + 4 * 4.0) / 6);
  EXPECT_EQ(pooled.video().encoded_bytes, 400u);
}

TEST(RunPooling, OnePassIsReportedAsMeasured) {
  const tarnwick::Run pass = EncodePass({1000, 3000}, 19.75, 100, 1.0);
  const tarnwick::Run pooled = PoolRuns({pass});
  EXPECT_EQ(pooled.rate, 19.75);
  EXPECT_EQ(pooled.mean_ms, pass.mean_ms);
  EXPECT_EQ(pooled.samples_us, pass.samples_us);
}

TEST(RunPooling, AFailedPassFailsTheRowWithTheFirstFailure) {
  tarnwick::Run second = Encode(Res720p(), "h264", false, "encode failed in two", 0, 0, 0, 9);
  second.failure = {"mpi->encode_put_frame", -1, "MPP_NOK", ""};
  const tarnwick::Run third = Encode(Res720p(), "h264", false, "and in three", 0, 0, 0, 0);
  const tarnwick::Run pooled = PoolRuns({EncodePass({1000}, 10.0, 100, 1.0), second, third});
  EXPECT_FALSE(pooled.success);
  EXPECT_EQ(pooled.error, "encode failed in two");
  EXPECT_EQ(pooled.ErrorDetail(), "mpi->encode_put_frame returned -1 (MPP_NOK)");
  EXPECT_EQ(pooled.video().encoded_bytes, 9u);

  tarnwick::Run ok = Infer("yolov8n", "m.rknn", true, "", 10, 1, 1, 1, 1);
  ok.samples_us = {1000};
  const tarnwick::Run interrupted = Infer("yolov8n", "m.rknn", false, "Interrupted", 0, 0, 0, 0, 0);
  EXPECT_EQ(PoolRuns({ok, ok, interrupted}).error, "Interrupted");
}

TEST(RunPooling, DecodeCountsAreTotalsAndItsRateIsOverTheLatencies) {
  tarnwick::Run full = Decode(Res720p(), true, false, "", 0, 0, 0, 3, 3);
  full.samples_us = {1000, 1000, 2000};
  full.cpu_ms = 2.0;
  tarnwick::Run partial =
      Decode(Res720p(), true, true, "Decoded measured frame count mismatch, expected=3 actual=2", 0,
             0, 0, 2, 3);
  partial.samples_us = {4000, 2000};
  partial.cpu_ms = 7.0;

  const tarnwick::Run pooled = PoolRuns({full, partial});
  EXPECT_TRUE(pooled.success);
  EXPECT_TRUE(pooled.video().partial);
  EXPECT_EQ(pooled.video().decoded_frames, 5);
  EXPECT_EQ(pooled.video().expected_decoded_frames, 6);
  EXPECT_EQ(pooled.error, "Decoded measured frame count mismatch, expected=6 actual=5");
  EXPECT_DOUBLE_EQ(pooled.rate, 5 / 0.010);
  EXPECT_DOUBLE_EQ(pooled.mean_ms, 2.0);
  EXPECT_DOUBLE_EQ(pooled.cpu_ms, (3 * 2.0 + 2 * 7.0) / 5);

  EXPECT_FALSE(PoolRuns({full, full}).video().partial);
  EXPECT_EQ(PoolRuns({full, full}).error, "");
}

TEST(RunPooling, InferenceSplitsAreMeansOverEveryFrame) {
  tarnwick::Run one = Infer("yolov8n", "m.rknn", true, "", 100.0, 0, 0, 1.0, 8.0);
  one.samples_us = {10000};
  one.inference().npu_run_ms = 6.0;
  one.inference().rga_frames = 1;
  tarnwick::Run three = Infer("yolov8n", "m.rknn", true, "", 30.0, 0, 0, 2.0, 12.0);
  three.samples_us = {30000, 30000, 30000};
  three.inference().npu_run_ms = 10.0;
  three.inference().cpu_frames = 3;

  const tarnwick::Run pooled = PoolRuns({one, three});
  EXPECT_DOUBLE_EQ(pooled.rate, 4 / 0.11);
  EXPECT_DOUBLE_EQ(pooled.mean_ms, 25.0);
  EXPECT_DOUBLE_EQ(pooled.inference().preprocess_ms, 1.75);
  EXPECT_DOUBLE_EQ(pooled.inference().npu_ms, 11.0);
  EXPECT_DOUBLE_EQ(pooled.inference().npu_run_ms, 9.0);
  EXPECT_EQ(pooled.inference().rga_frames, 1);
  EXPECT_EQ(pooled.inference().cpu_frames, 3);
  EXPECT_EQ(pooled.inference().model_path, "m.rknn");
}

}  // namespace
}  // namespace tarnwick
