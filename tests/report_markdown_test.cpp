/*
 * Compares the Markdown summary with complete expected texts, put together from shared heading
 * constants and the rows of the sample run. The time stamp changes from run to run, so a helper
 * checks it against the clock and replaces it with a placeholder before the comparison. Smaller
 * reports cover the optional sections at the end and the rounding of figures. A last test repeats
 * the full comparison under a locale with a decimal comma.
 */
#include "benchmark/internal/report_markdown.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "tests/locale_guard.h"
#include "tests/report_fixture.h"

namespace tarnwick {
namespace {

using namespace test_reports;

const char kStampLine[] = "- generated_at: ";
const char kStampPlaceholder[] = "<time>";

std::string LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Builds the summary and swaps its time stamp for a placeholder after
// checking that it is the local time of the call.
std::string BuildWithoutStamp(const BenchmarkConfig& config, const BenchmarkReport& report) {
  // The clock is read on both sides of the build because a second may tick over during it; a stamp
  // from any second in that span is accepted.
  const std::time_t before = std::time(nullptr);
  std::string text = BuildMarkdownReport(config, report);
  const std::time_t after = std::time(nullptr);

  const auto start = text.find(kStampLine);
  EXPECT_NE(start, std::string::npos);
  // ASSERT macros need a function returning void, so the helper records the failure and returns
  // early instead of using npos as a position.
  if (start == std::string::npos) return text;
  // sizeof counts the terminating zero of the array, hence the - 1 to land on the first character
  // of the stamp.
  const auto value = start + sizeof(kStampLine) - 1;
  const auto end = text.find('\n', value);
  const std::string stamp = text.substr(value, end - value);
  bool matches = false;
  for (std::time_t t = before; t <= after; ++t) {
    matches = matches || stamp == LocalTime(t);
  }
  EXPECT_TRUE(matches) << "stamp \"" << stamp << "\"";
  text.replace(value, end - value, kStampPlaceholder);
  return text;
}

const char kSettings[] =
    "# RK3576 Benchmark Summary\n"
    "\n"
    "- generated_at: <time>\n";

const char kEncodeHeading[] =
    "## Video Encode Benchmark (YUV420 -> MJPG / H264 / H265)\n"
    "\n"
    "| Resolution | Size | Codec | Bitrate(Mbps) | Encode FPS | Encode Avg(ms) "
    "| Encode P95(ms) | Encoded Size(MB) | Status |\n"
    "| --- | --- | --- | ---: | ---: | ---: | ---: | ---: | --- |\n";

const char kDecodeHeading[] =
    "\n"
    "## Video Decode Benchmark (MJPG -> YUV420)\n"
    "\n"
    "| Resolution | Size | Decode Frames | Decode FPS | Decode Avg(ms) "
    "| Decode P95(ms) | Status |\n"
    "| --- | --- | --- | ---: | ---: | ---: | --- |\n";

const char kInferenceHeading[] =
    "\n"
    "## YOLOv8 640x640 Inference Benchmark\n"
    "\n"
    "| Model | Path | Infer FPS | Infer Avg(ms) | Infer P95(ms) "
    "| Preprocess Avg(ms) | NPU Avg(ms) | Status |\n"
    "| --- | --- | ---: | ---: | ---: | ---: | ---: | --- |\n";

// The five values all differ, so swapped fields would show up. 1500 is large enough to gain a
// separator, as in "1.500", if the locale leaked in.
BenchmarkConfig SampleConfig() {
  BenchmarkConfig config;
  config.fps = 25;
  config.codec_warmup = 3;
  config.codec_frames = 7;
  config.infer_warmup = 2;
  config.infer_frames = 1500;
  return config;
}

// Sizes are divided by 1024 * 1024, so 524288 bytes give 0.5, while bitrates are divided by
// 1000000. Failed rows show 0.0 for their timings, though the h264 row keeps its size. A failed
// decode has a short status in the table and its full message under Failure Details.
const std::string kSampleSummary =
    std::string(kSettings) +
    "- target_fps: 25\n"
    "- codec_frames: warmup 3 + measured 7\n"
    "- infer_frames: warmup 2 + measured 1500\n"
    "\n" +
    kEncodeHeading +
    "| 1080p | 1920x1080 | mjpg | 30.0 | 30.0 | 12.3 | 33.4 | 3.0 | OK |\n"
    "| 720p | 1280x720 | h264 | 4.0 | 0.0 | 0.0 | 0.0 | 0.5 "
    "| open failed: -1, \"busy\" |\n"
    "| 720p | 1280x720 | h265 | 3.0 | 1250000.0 | 0.0 | 0.0 | 0.0 | OK |\n" +
    kDecodeHeading +
    "| 1080p | 1920x1080 | 120/120 | 120.0 | 8.3 | 9.7 | OK |\n"
    "| 720p | 1280x720 | 118/120 | 30.0 | 33.4 | 40.1 | decode partial |\n"
    "| 8k | 7680x4320 | - | 0.0 | 0.0 | 0.0 | decode failed |\n" +
    kInferenceHeading +
    "| yolov8n | /opt/models/yolov8n_rk3576.rknn | 45.7 | 21.9 | 25.0 | 3.1 "
    "| 15.5 | OK |\n"
    "| yolov8s | - | 0.0 | 0.0 | 0.0 | 0.0 | 0.0 "
    "| model file not found: yolov8s_rk3576.rknn |\n"
    "| yolov8m | /models,v2/yolov8m_rk3576.rknn | 0.0 | 0.0 | 0.0 | 0.0 "
    "| 0.0 | rknn_init failed: -6 |\n"
    "\n"
    "## Failure Details\n"
    "\n"
    "- encode/720p/h264: open failed: -1, \"busy\"\n"
    "- decode/720p/mjpg: decoded 118 of 120 frames\n"
    "- decode/8k/mjpg: no stream\nto decode\n"
    "- infer/yolov8s: model file not found: yolov8s_rk3576.rknn\n"
    "- infer/yolov8m: rknn_init failed: -6\n"
    "\n"
    "## Notices\n"
    "\n"
    "- Encode latency covers one EncodeCurrentFrame call.\n"
    "- Figures | as measured\n";

TEST(MarkdownReport, SampleRunGivesTheExactText) {
  EXPECT_EQ(BuildWithoutStamp(SampleConfig(), SampleReport()), kSampleSummary);
}

TEST(MarkdownReport, EmptyRunKeepsHeadingsAndTableHeaders) {
  // The numbers below are the defaults of BenchmarkConfig. With no failures and no notices, those
  // two sections are left out, headings included.
  EXPECT_EQ(BuildWithoutStamp(BenchmarkConfig(), BenchmarkReport()),
            std::string(kSettings) +
                "- target_fps: 30\n"
                "- codec_frames: warmup 20 + measured 120\n"
                "- infer_frames: warmup 20 + measured 200\n"
                "\n" +
                kEncodeHeading + kDecodeHeading + kInferenceHeading);
}

// A partial decode is listed among the failures only when a real failure
// opened that section.
TEST(MarkdownReport, PartialDecodeAloneOpensNoFailureSection) {
  BenchmarkReport report;
  report.rows = {Decode(Res720p(), true, true, "decoded 118 of 120", 30, 33, 40, 118, 120)};
  report.notices = {"note"};
  const std::string text = BuildWithoutStamp(BenchmarkConfig(), report);
  EXPECT_EQ(text.find("Failure Details"), std::string::npos);
  // Matching the end of the text shows that the notices follow the empty inference table directly,
  // with nothing in between.
  const std::string tail = "| 720p | 1280x720 | 118/120 | 30.0 | 33.0 | 40.0 | decode partial |\n" +
                           std::string(kInferenceHeading) + "\n## Notices\n\n- note\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(MarkdownReport, FiguresHaveOneDigitAfterThePoint) {
  struct Case {
    double value;
    const char* text;
  };
  // 99.96 carries over to 100.0, and large or tiny values never switch to an exponent. -2.25 is
  // exact in binary and so a true tie, which goes to the even digit: -2.2.
  const std::vector<Case> cases = {
      {0, "0.0"},       {29.97, "30.0"},    {12.34, "12.3"}, {0.04, "0.0"},   {0.06, "0.1"},
      {99.96, "100.0"}, {1e6, "1000000.0"}, {1.5e-7, "0.0"}, {-2.25, "-2.2"},
  };
  for (const Case& c : cases) {
    BenchmarkReport report;
    report.rows = {Infer("m", "p", true, "", c.value, 0, 0, 0, 0)};
    const std::string row =
        std::string("| m | p | ") + c.text + " | 0.0 | 0.0 | 0.0 | 0.0 | OK |\n";
    EXPECT_NE(BuildMarkdownReport(BenchmarkConfig(), report).find(row), std::string::npos)
        << "value " << c.value << " expected " << row;
  }
}

TEST(MarkdownReport, TextDoesNotDependOnTheGlobalLocale) {
  DecimalCommaLocale decimal_comma;
  if (!decimal_comma.active()) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  std::ostringstream probe;
  probe << 1234.5;
  // Makes sure the locale really changes stream output, or the comparison below would prove
  // nothing.
  ASSERT_EQ(probe.str(), "1.234,5");
  EXPECT_EQ(BuildWithoutStamp(SampleConfig(), SampleReport()), kSampleSummary);
}

}  // namespace
}  // namespace tarnwick
