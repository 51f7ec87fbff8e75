// Rows of several passes pooled into the one row the Markdown and CSV show.
#include "benchmark/internal/pooled_rows.h"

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

EncodeBenchmarkResult EncodePass(Samples samples, double fps, std::uint64_t bytes, double cpu_ms) {
  EncodeBenchmarkResult row = Encode(Res720p(), "h264", true, "", fps, 0, 0, bytes);
  row.samples_us = std::move(samples);
  row.encode_cpu_ms = cpu_ms;
  return row;
}

TEST(PooledRows, EncodeFiguresComeFromEveryFrameOfEveryPass) {
  // Pass one: 2 frames in 0.1 s; pass two: 4 frames in 0.1 s.
  const EncodeBenchmarkResult pooled = PoolEncodeRows({
      EncodePass({1000, 3000}, 20.0, 100, 1.0),
      EncodePass({2000, 2000, 2000, 10000}, 40.0, 300, 4.0),
  });
  EXPECT_TRUE(pooled.encode_success);
  EXPECT_EQ(pooled.samples_us, (Samples{1000, 3000, 2000, 2000, 2000, 10000}));
  EXPECT_DOUBLE_EQ(pooled.encode_avg_ms, 20000.0 / 6 / 1000);
  EXPECT_DOUBLE_EQ(pooled.encode_p95_ms, 10.0);  // rank llround(5 * 0.95) of the pooled six
  EXPECT_DOUBLE_EQ(pooled.encode_fps, 6 / 0.2);  // not the mean of 20 and 40
  EXPECT_DOUBLE_EQ(pooled.encode_cpu_ms, (2 * 1.0 + 4 * 4.0) / 6);
  EXPECT_EQ(pooled.encoded_bytes, 400u);
}

TEST(PooledRows, OnePassIsReportedAsMeasured) {
  const EncodeBenchmarkResult pass = EncodePass({1000, 3000}, 19.75, 100, 1.0);
  const EncodeBenchmarkResult pooled = PoolEncodeRows({pass});
  EXPECT_EQ(pooled.encode_fps, 19.75);
  EXPECT_EQ(pooled.encode_avg_ms, pass.encode_avg_ms);
  EXPECT_EQ(pooled.samples_us, pass.samples_us);
}

TEST(PooledRows, AFailedPassFailsTheRowWithTheFirstFailure) {
  EncodeBenchmarkResult second =
      Encode(Res720p(), "h264", false, "encode failed in two", 0, 0, 0, 9);
  second.encode_error_detail = "mpi->encode_put_frame returned -1 (MPP_NOK)";
  const EncodeBenchmarkResult third = Encode(Res720p(), "h264", false, "and in three", 0, 0, 0, 0);
  const EncodeBenchmarkResult pooled =
      PoolEncodeRows({EncodePass({1000}, 10.0, 100, 1.0), second, third});
  EXPECT_FALSE(pooled.encode_success);
  EXPECT_EQ(pooled.encode_error, "encode failed in two");
  EXPECT_EQ(pooled.encode_error_detail, second.encode_error_detail);
  EXPECT_EQ(pooled.encoded_bytes, 9u);

  InferenceBenchmarkResult ok = Infer("yolov8n", "m.rknn", true, "", 10, 1, 1, 1, 1);
  ok.samples_us = {1000};
  const InferenceBenchmarkResult interrupted =
      Infer("yolov8n", "m.rknn", false, "Interrupted", 0, 0, 0, 0, 0);
  EXPECT_EQ(PoolInferenceRows({ok, ok, interrupted}).error, "Interrupted");
}

TEST(PooledRows, DecodeCountsAreTotalsAndItsRateIsOverTheLatencies) {
  DecodeBenchmarkResult full = Decode(Res720p(), true, false, "", 0, 0, 0, 3, 3);
  full.samples_us = {1000, 1000, 2000};
  full.decode_cpu_ms = 2.0;
  DecodeBenchmarkResult partial =
      Decode(Res720p(), true, true, "Decoded measured frame count mismatch, expected=3 actual=2", 0,
             0, 0, 2, 3);
  partial.samples_us = {4000, 2000};
  partial.decode_cpu_ms = 7.0;

  const DecodeBenchmarkResult pooled = PoolDecodeRows({full, partial});
  EXPECT_TRUE(pooled.decode_success);
  EXPECT_TRUE(pooled.decode_partial);
  EXPECT_EQ(pooled.decoded_frames, 5);
  EXPECT_EQ(pooled.expected_decoded_frames, 6);
  EXPECT_EQ(pooled.decode_error, "Decoded measured frame count mismatch, expected=6 actual=5");
  EXPECT_DOUBLE_EQ(pooled.decode_fps, 5 / 0.010);
  EXPECT_DOUBLE_EQ(pooled.decode_avg_ms, 2.0);
  EXPECT_DOUBLE_EQ(pooled.decode_cpu_ms, (3 * 2.0 + 2 * 7.0) / 5);

  EXPECT_FALSE(PoolDecodeRows({full, full}).decode_partial);
  EXPECT_EQ(PoolDecodeRows({full, full}).decode_error, "");
}

TEST(PooledRows, InferenceSplitsAreMeansOverEveryFrame) {
  InferenceBenchmarkResult one = Infer("yolov8n", "m.rknn", true, "", 100.0, 0, 0, 1.0, 8.0);
  one.samples_us = {10000};
  one.npu_run_avg_ms = 6.0;
  one.rga_preprocessed_frames = 1;
  InferenceBenchmarkResult three = Infer("yolov8n", "m.rknn", true, "", 30.0, 0, 0, 2.0, 12.0);
  three.samples_us = {30000, 30000, 30000};
  three.npu_run_avg_ms = 10.0;
  three.cpu_preprocessed_frames = 3;

  const InferenceBenchmarkResult pooled = PoolInferenceRows({one, three});
  EXPECT_DOUBLE_EQ(pooled.infer_fps, 4 / 0.11);
  EXPECT_DOUBLE_EQ(pooled.infer_avg_ms, 25.0);
  EXPECT_DOUBLE_EQ(pooled.preprocess_avg_ms, 1.75);
  EXPECT_DOUBLE_EQ(pooled.npu_avg_ms, 11.0);
  EXPECT_DOUBLE_EQ(pooled.npu_run_avg_ms, 9.0);
  EXPECT_EQ(pooled.rga_preprocessed_frames, 1);
  EXPECT_EQ(pooled.cpu_preprocessed_frames, 3);
  EXPECT_EQ(pooled.model_path, "m.rknn");
}

}  // namespace
}  // namespace tarnwick
