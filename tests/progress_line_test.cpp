/*
 * Checks a terminal progress line by the exact text it writes, with a string standing in for the
 * terminal. The line gets a writer callback, an on/off flag and a redraw interval of an hour or
 * zero, so no test has to wait for time to pass. Calls run from StartRun through the measurements
 * to Finish. Log records reach the line through the shared Logger, not through a call on the line.
 */
#include "benchmark/internal/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/logger.h"

namespace tarnwick {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// Carriage return to the first column, then the ANSI code that clears to the end of the line.
const std::string kErase = "\r\033[K";

// Stands in for the terminal: collects everything the line writes.
struct FakeTerminal {
  std::string text;
  ProgressLine::Writer writer() {
    // The callback holds this, so the terminal must outlive the line; the tests declare it first.
    return [this](const std::string& chunk) { text += chunk; };
  }
};

void LogWarning() {
  testing::internal::CaptureStdout();
  osmerel::Logger::Instance().Log(osmerel::Logger::kWarn, "T", "codec trouble");
  testing::internal::GetCapturedStdout();
}

TEST(ProgressLine, ShowsCountsOnlyWhenAllowedToDrawAndSkippedRowsAsSkipped) {
  FakeTerminal terminal;
  ProgressLine line(true, terminal.writer(), hours(1));
  line.StartRun(2);
  line.StartMeasurement("encode 720p mjpg", 4);
  EXPECT_EQ(terminal.text, kErase + "[1/2] encode 720p mjpg: 0/4 frames");

  terminal.text.clear();
  for (int i = 0; i < 3; ++i) line.FrameDone();
  line.Refresh();
  EXPECT_EQ(terminal.text, "") << "counting never writes; a refresh waits for the interval";

  line.EndMeasurement();
  EXPECT_EQ(terminal.text, kErase + "[1/2] encode 720p mjpg: 3/4 frames");

  terminal.text.clear();
  line.SkipMeasurement("decode 720p mjpg");
  EXPECT_EQ(terminal.text, kErase + "[2/2] decode 720p mjpg: skipped");

  terminal.text.clear();
  line.Finish();
  LogWarning();
  EXPECT_EQ(terminal.text, kErase) << "erased at the end and deaf to later records";
}

TEST(ProgressLine, RefreshDrawsTheCountOnceTheIntervalHasPassed) {
  FakeTerminal terminal;
  ProgressLine line(true, terminal.writer(), milliseconds(0));
  line.StartRun(1);
  line.StartMeasurement("infer yolov8n", 5);
  line.FrameDone();
  line.FrameDone();
  terminal.text.clear();
  line.Refresh();
  EXPECT_EQ(terminal.text, kErase + "[1/1] infer yolov8n: 2/5 frames");
}

TEST(ProgressLine, LogRecordsEraseTheLineAndItComesBackAfter) {
  FakeTerminal terminal;
  ProgressLine line(true, terminal.writer(), hours(1));
  line.StartRun(2);
  line.StartMeasurement("encode 720p h264", 4);
  line.FrameDone();

  // Inside a measurement the record may fall into a timed stretch: the line
  // is erased at once but only drawn again at the phase's next refresh.
  terminal.text.clear();
  LogWarning();
  EXPECT_EQ(terminal.text, kErase);
  line.Refresh();
  // The hour has not passed, so it is the record's erase that makes this refresh draw. The first
  // kErase comes from the record, the second starts the redraw.
  EXPECT_EQ(terminal.text, kErase + kErase + "[1/2] encode 720p h264: 1/4 frames");

  // Between measurements it is drawn again straight after the record.
  line.EndMeasurement();
  terminal.text.clear();
  LogWarning();
  EXPECT_EQ(terminal.text, kErase + kErase + "[1/2] encode 720p h264: 1/4 frames");
  line.Finish();
}

TEST(ProgressLine, WritesNothingWhenDisabled) {
  FakeTerminal terminal;
  {
    // With a zero interval a refresh could always draw, so the silence comes from the flag. The
    // inner scope puts the destructor before the check as well.
    ProgressLine line(false, terminal.writer(), milliseconds(0));
    line.StartRun(2);
    line.StartMeasurement("encode 720p mjpg", 4);
    line.FrameDone();
    line.Refresh();
    LogWarning();
    line.EndMeasurement();
    line.SkipMeasurement("decode 720p mjpg");
    line.Finish();
  }
  EXPECT_EQ(terminal.text, "");
}

}  // namespace
}  // namespace tarnwick
