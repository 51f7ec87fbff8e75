#include "common/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace osmerel {
namespace {

struct Captured {
  std::string out;
  std::string err;
};

template <typename Fn>
Captured Capture(Fn fn) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn();
  Captured captured;
  captured.out = testing::internal::GetCapturedStdout();
  captured.err = testing::internal::GetCapturedStderr();
  return captured;
}

class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { Logger::Instance().detail_info = false; }
};

std::string ThisThreadId() {
  std::ostringstream id;
  id << std::this_thread::get_id();
  return id.str();
}

TEST_F(LoggerTest, LineFormat) {
  Captured c =
      Capture([] { LogMessage(Logger::kWarn, "BENCH", false).stream << "disk " << 42 << "\n"; });
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[WARN\]\[tid=(\d+)\]\[BENCH\] disk 42\n\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(c.out, match, line)) << c.out;
  EXPECT_EQ(match[1].str(), ThisThreadId());
  EXPECT_EQ(c.err, "");
}

TEST_F(LoggerTest, EmptyTagAndMessageKeepThePrefix) {
  Captured c = Capture([] { Logger::Instance().Log(Logger::kDebug, "", ""); });
  EXPECT_TRUE(std::regex_match(c.out, std::regex(R"(.{23} \[DEBUG\]\[tid=\d+\]\[\] \n)"))) << c.out;
}

TEST_F(LoggerTest, LevelsWordsAndDestinations) {
  struct Case {
    int level;
    const char* word;
    bool to_stderr;
  };
  const Case cases[] = {{0, "DEBUG", false},
                        {2, "WARN", false},
                        {3, "ERROR", true},
                        {4, "UNKNOWN", false},
                        {-1, "UNKNOWN", false}};
  for (const Case& tc : cases) {
    const auto level = static_cast<Logger::Level>(tc.level);
    EXPECT_STREQ(Logger::ToString(level), tc.word);
    Captured c = Capture([&] { LogMessage(level, "APP", false).stream << "x"; });
    const std::string& written = tc.to_stderr ? c.err : c.out;
    const std::string& silent = tc.to_stderr ? c.out : c.err;
    EXPECT_NE(written.find(std::string(" [") + tc.word + "][tid="), std::string::npos) << tc.level;
    EXPECT_EQ(written.back(), '\n');
    EXPECT_EQ(silent, "") << tc.level;
  }
}

TEST_F(LoggerTest, InfoOnlyWithDetailInfo) {
  Captured off = Capture([] {
    LogMessage(Logger::kInfo, "BENCH", false).stream << "hidden\n";
    LogMessage(Logger::kInfo, "BENCH", true).stream << "forced but still gated\n";
  });
  EXPECT_EQ(off.out + off.err, "");

  Logger::Instance().detail_info = true;
  Captured on = Capture([] { LogMessage(Logger::kInfo, "BENCH", false).stream << "shown\n"; });
  EXPECT_NE(on.out.find("[INFO]"), std::string::npos);
  EXPECT_NE(on.out.find("] shown\n\n"), std::string::npos);
}

TEST_F(LoggerTest, NumbersIgnoreTheGlobalLocale) {
  std::locale previous;
  try {
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  }
  Captured c =
      Capture([] { LogMessage(Logger::kWarn, "APP", false).stream << 1234567 << " " << 2.5; });
  std::locale::global(previous);
  EXPECT_NE(c.out.find("] 1234567 2.5\n"), std::string::npos) << c.out;
}

TEST_F(LoggerTest, ConcurrentRecordsNeverInterleave) {
  Captured c = Capture([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i)
          LogMessage(Logger::kWarn, "T" + std::to_string(t), false).stream << "payload-" << t;
      });
    }
    for (auto& thread : threads) thread.join();
  });
  std::istringstream lines(c.out);
  std::string line;
  int count = 0;
  const std::regex one(R"(.{23} \[WARN\]\[tid=\d+\]\[T(\d)\] payload-(\d))");
  while (std::getline(lines, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, one)) << line;
    EXPECT_EQ(match[1].str(), match[2].str());
    ++count;
  }
  EXPECT_EQ(count, 800);
}

// The hooks write straight to the file descriptor, as a terminal display
// does, so a record still sitting in the stream's buffer would come out after
// the closing marker.
void WriteOpenMarker(void* fd) { (void)!write(*static_cast<int*>(fd), "<", 1); }
void WriteCloseMarker(void* fd) { (void)!write(*static_cast<int*>(fd), ">", 1); }

TEST_F(LoggerTest, WriteHooksBracketEveryRecordOnItsOwnStream) {
  struct Case {
    Logger::Level level;
    int fd;
  };
  for (Case test : {Case{Logger::kWarn, STDOUT_FILENO}, Case{Logger::kError, STDERR_FILENO}}) {
    Logger::Instance().SetWriteHooks(WriteOpenMarker, WriteCloseMarker, &test.fd);
    Captured c = Capture([&] { Logger::Instance().Log(test.level, "T", "m"); });
    Logger::Instance().SetWriteHooks(nullptr, nullptr, nullptr);
    const std::string& text = test.fd == STDOUT_FILENO ? c.out : c.err;
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(<.{23} \[\w+\]\[tid=\d+\]\[T\] m\n>)")))
        << text;
  }
  Captured after = Capture([] { Logger::Instance().Log(Logger::kWarn, "T", "m"); });
  EXPECT_EQ(after.out.find('<'), std::string::npos) << "removed hooks still ran: " << after.out;
}

}  // namespace
}  // namespace osmerel
