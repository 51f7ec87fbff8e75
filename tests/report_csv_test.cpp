/*
 * Compares the two CSV texts, one for encode and decode rows and one for inference rows, with
 * expected strings character by character. The builders take a BenchmarkReport and return the
 * whole text, so no file is involved. The shared sample run covers quoting and failures, while
 * small reports built in place cover row order, bitrates and number format. The sample texts are
 * checked a second time under a locale with a decimal comma.
 */
#include "benchmark/internal/report_csv.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/locale_guard.h"
#include "tests/report_fixture.h"

namespace tarnwick {
namespace {

using namespace test_reports;

// Encode and decode rows share these 20 columns; a row fills the other direction's columns with
// false, 0 or nothing.
const char kVideoHeader[] =
    "type,resolution,width,height,codec_name,bitrate_bps,encode_success,"
    "encode_fps,encode_avg_ms,encode_p95_ms,decode_success,decode_partial,"
    "decoded_frames,expected_decoded_frames,decode_fps,decode_avg_ms,"
    "decode_p95_ms,encoded_bytes,encode_error,decode_error\n";

const char kInferenceHeader[] =
    "model_name,model_path,success,infer_fps,infer_avg_ms,infer_p95_ms,"
    "preprocess_avg_ms,npu_avg_ms,error\n";

// A field with a comma, quote or line break is quoted, and inner quotes are doubled. The failed
// h264 row keeps its figures, and the partial decode has its message in decode_error although
// decode_success is true.
const std::string kSampleVideoCsv =
    std::string(kVideoHeader) +
    "encode,1080p,1920,1080,mjpg,30000000,true,29.97,12.3457,33.36,"
    "false,false,0,0,0,0,0,3145728,,\n"
    "encode,720p,1280,720,h264,4000000,false,5.5,2.25,3.75,"
    "false,false,0,0,0,0,0,524288,\"open failed: -1, \"\"busy\"\"\",\n"
    "encode,720p,1280,720,h265,3000000,true,1.25e+06,1.2e-05,0.0001,"
    "false,false,0,0,0,0,0,0,,\n"
    "decode,1080p,1920,1080,mjpg,30000000,false,0,0,0,"
    "true,false,120,120,120,8.26,9.71,0,,\n"
    "decode,720p,1280,720,mjpg,20000000,false,0,0,0,"
    "true,true,118,120,29.97,33.3667,40.12,0,,decoded 118 of 120 frames\n"
    "decode,8k,7680,4320,mjpg,90000000,false,0,0,0,"
    "false,false,0,0,0,0,0,0,,\"no stream\nto decode\"\n";

const std::string kSampleInferenceCsv =
    std::string(kInferenceHeader) +
    "yolov8n,/opt/models/yolov8n_rk3576.rknn,true,45.678,21.8923,25.04,"
    "3.14159,15.5,\n"
    "yolov8s,,false,0,0,0,0,0,model file not found: yolov8s_rk3576.rknn\n"
    "yolov8m,\"/models,v2/yolov8m_rk3576.rknn\",false,3.5,1,2,3,4,"
    "rknn_init failed: -6\n";

TEST(VideoCsv, SampleRunGivesTheExactText) {
  EXPECT_EQ(BuildVideoCsv(SampleReport()), kSampleVideoCsv);
}

TEST(InferenceCsv, SampleRunGivesTheExactText) {
  EXPECT_EQ(BuildInferenceCsv(SampleReport()), kSampleInferenceCsv);
}

TEST(ReportCsv, EmptyRunGivesTheHeaderLinesAlone) {
  const BenchmarkReport empty;
  EXPECT_EQ(BuildVideoCsv(empty), kVideoHeader);
  EXPECT_EQ(BuildInferenceCsv(empty), kInferenceHeader);
}

// Decode rows follow every encode row, whatever order they were added in.
TEST(VideoCsv, EncodeRowsComeFirstAndKeepTheirOrder) {
  BenchmarkReport report;
  // The decode row is added first, and 8k before 720p, so sorting the encode rows by name or size
  // would break the expected order.
  report.rows = {
      Decode(Res8k(), true, false, "", 1, 1, 1, 1, 1),
      Encode(Res8k(), "h265", true, "", 1, 1, 1, 1),
      Encode(Res720p(), "mjpg", true, "", 1, 1, 1, 1),
  };
  const std::string csv = BuildVideoCsv(report);
  const auto h265 = csv.find("encode,8k");
  const auto mjpg = csv.find("encode,720p");
  const auto decode = csv.find("decode,8k");
  // npos is the largest size_t, so a missing decode row would pass the last comparison below. A
  // missing encode row fails one of the two by itself.
  ASSERT_NE(decode, std::string::npos);
  EXPECT_LT(h265, mjpg);
  EXPECT_LT(mjpg, decode);
}

TEST(VideoCsv, BitrateFollowsTheExactCodecName) {
  struct Case {
    const char* codec;
    const char* bitrate;
  };
  // Matching is case-sensitive: "MJPG", "H265" and the empty name all get the 720p profile's h264
  // rate of 4000000.
  const std::vector<Case> cases = {
      {"mjpg", "20000000"}, {"h264", "4000000"}, {"h265", "3000000"},
      {"MJPG", "4000000"},  {"H265", "4000000"}, {"", "4000000"},
  };
  for (const Case& c : cases) {
    BenchmarkReport report;
    report.rows = {Encode(Res720p(), c.codec, true, "", 0, 0, 0, 0)};
    EXPECT_EQ(BuildVideoCsv(report), std::string(kVideoHeader) + "encode,720p,1280,720," + c.codec +
                                         "," + c.bitrate +
                                         ",true,0,0,0,false,false,0,0,0,0,0,0,,\n")
        << "codec " << c.codec;
  }
}

// Six significant digits, no trailing zeros, exponent outside 1e-5..1e6.
TEST(ReportCsv, MeasuredValuesUseShortestDefaultFormat) {
  struct Case {
    double value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "0"},
      {120, "120"},
      {29.9700012, "29.97"},
      {12.3456789, "12.3457"},
      {0.0001, "0.0001"},
      {0.000012, "1.2e-05"},
      {999999, "999999"},
      {1250000, "1.25e+06"},
      {1234567, "1.23457e+06"},
      {2.5, "2.5"},
      {1e-300, "1e-300"},
  };
  for (const Case& c : cases) {
    BenchmarkReport report;
    // The same value goes in as the rate of an inference row and of a decode row, so both builders
    // are held to one format.
    report.rows = {Infer("m", "p", true, "", c.value, 0, 0, 0, 0),
                   Decode(Res720p(), true, false, "", c.value, 0, 0, 120, 120)};
    EXPECT_EQ(BuildInferenceCsv(report),
              std::string(kInferenceHeader) + "m,p,true," + c.text + ",0,0,0,0,\n");
    EXPECT_EQ(BuildVideoCsv(report),
              std::string(kVideoHeader) +
                  "decode,720p,1280,720,mjpg,20000000,false,0,0,0,true,false,"
                  "120,120," +
                  c.text + ",0,0,0,,\n");
  }
}

TEST(ReportCsv, TextDoesNotDependOnTheGlobalLocale) {
  DecimalCommaLocale decimal_comma;
  if (!decimal_comma.active()) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  // A new stream takes the global locale when it is constructed. The probe proves that the comma
  // and the thousands point are in force; without it the comparisons below could pass under the
  // plain locale.
  std::ostringstream probe;
  probe << 1234.5;
  ASSERT_EQ(probe.str(), "1.234,5");
  EXPECT_EQ(BuildVideoCsv(SampleReport()), kSampleVideoCsv);
  EXPECT_EQ(BuildInferenceCsv(SampleReport()), kSampleInferenceCsv);
}

}  // namespace
}  // namespace tarnwick
