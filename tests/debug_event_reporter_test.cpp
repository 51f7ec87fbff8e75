#include "media/internal/debug_event_reporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/http_collector.h"
#include "tests/support/json_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_bounds.h"

namespace velkari {
namespace {

// Runs each test in a fresh working directory, since the settings file is
// looked up relative to it, and restores the switch afterwards.
class DebugEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    previous_dir_ = previous;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    unsetenv("RK3576_MPP_DEBUG_REPORT");
    // What is delivered is checked here, not how the poster yields: a busy
    // machine must slow these posts, not starve them past their bound.
    SetDebugPosterNice(0);
  }
  void TearDown() override {
    // Whatever a test left queued is dropped; a post still waiting on a
    // stalled collector ends within the bound, before the next test's posts.
    DrainDebugEvents(std::chrono::milliseconds(0));
    unsetenv("RK3576_MPP_DEBUG_REPORT");
    ASSERT_EQ(chdir(previous_dir_.c_str()), 0);
  }
  void WriteSettings(const std::string& content) {
    mkdir(".dbg", 0755);
    std::ofstream(".dbg/mpp-decode-hang.env", std::ios::binary) << content;
  }
  bool Exists(const std::string& name) const {
    struct stat info;
    return stat((dir_ + "/" + name).c_str(), &info) == 0;
  }

  testsupport::TempDir folder_;
  std::string dir_;
  std::string previous_dir_;
};

// How many of this process's threads run at `nice` (field 19 of each
// thread's stat line, counted after the parenthesised name).
int ThreadsAtNice(int nice) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(line.substr(name_end + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
      if (i == 19 && field == std::to_string(nice)) ++count;
    }
  }
  return count;
}

TEST_F(DebugEventTest, SwitchAcceptsFourWordsInAnyCase) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true},  {"true", true}, {"TRUE", true}, {"Yes", true},
               {"oN", true}, {"y", false},   {"2", false},   {" 1", false},
               {"", false},  {"on ", false}, {"0", false},   {"false", false}};
  EXPECT_FALSE(DebugReportEnabled());
  for (const auto& c : cases) {
    setenv("RK3576_MPP_DEBUG_REPORT", c.value, 1);
    EXPECT_EQ(DebugReportEnabled(), c.on) << "'" << c.value << "'";
  }
}

TEST_F(DebugEventTest, SettingsFileLineRule) {
  const struct {
    const char* content;
    const char* expected;
  } cases[] = {
      {"DEBUG_SERVER_URL=http://h/e\n", "http://h/e"},
      {"DEBUG_SERVER_URL =http://h/e\n", "default"},
      {"DEBUG_SERVER_URL=\n", ""},
      {"DEBUG_SERVER_URL=http://h/e\r\n", "http://h/e\r"},
      {"DEBUG_SERVER_URL=first\nDEBUG_SERVER_URL=second\n", "first"},
      {"# DEBUG_SERVER_URL=commented\n", "default"},
      {"DEBUG_SERVER_URLX=other\n", "default"},
      {"DEBUG_SERVER_URL= 'quoted' # not a comment", " 'quoted' # not a comment"},
  };
  EXPECT_EQ(LoadDebugEnvValue("DEBUG_SERVER_URL", "default"), "default");  // no file
  for (const auto& c : cases) {
    WriteSettings(c.content);
    EXPECT_EQ(LoadDebugEnvValue("DEBUG_SERVER_URL", "default"), c.expected) << c.content;
  }
}

TEST_F(DebugEventTest, Escapes) {
  EXPECT_EQ(EscapeForJson("a\tb\nc\rd\"e\\f"), "a\\tb\\nc\\rd\\\"e\\\\f");
  EXPECT_EQ(EscapeForJson(std::string("\x01\x1f", 2)), "\\u0001\\u001f");
  EXPECT_EQ(EscapeForJson("caf\xc3\xa9 '/'"), "caf\xc3\xa9 '/'");
  EXPECT_EQ(EscapeForShellSingleQuotes("it's"), "it'\\''s");
  EXPECT_EQ(EscapeForShellSingleQuotes("''"), "'\\'''\\''");
  EXPECT_EQ(EscapeForShellSingleQuotes("$(x) \"`y`\""), "$(x) \"`y`\"");

  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  testsupport::JsonValue parsed;
  ASSERT_TRUE(testsupport::ParseJson("\"" + EscapeForJson(every_ascii) + "\"", &parsed));
  EXPECT_EQ(parsed.text, every_ascii);
}

TEST_F(DebugEventTest, PostsExactBodiesToTheCollector) {
  testsupport::HttpCollector collector;
  WriteSettings("DEBUG_SERVER_URL=" + collector.url() + "\nDEBUG_SESSION_ID=s\"1\n");
  setenv("RK3576_MPP_DEBUG_REPORT", "on", 1);
  ReportDebugEvent("A", "mpp_decoder:decode-put-packet", "[DEBUG] decode_put_packet accepted",
                   "{\"packet_count\":1,\"decode_put_us\":35,\"eos\":false}");
  ReportDebugEvent("C", "mpp_decoder:decode-entry", "quote \" and \\ back", "{\"packet_count\":2}");
  ASSERT_TRUE(collector.WaitFor(2, testsupport::kBackgroundWaitMs));

  const auto bodies = collector.bodies();
  EXPECT_EQ(collector.targets(), (std::vector<std::string>{"/event", "/event"}));
  EXPECT_EQ(
      bodies[0],
      "{\"sessionId\":\"s\\\"1\",\"runId\":\"pre-fix\",\"hypothesisId\":\"A\",\"location\":"
      "\"mpp_decoder:decode-put-packet\",\"msg\":\"[DEBUG] decode_put_packet accepted\",\"data\":"
      "{\"packet_count\":1,\"decode_put_us\":35,\"eos\":false}}");
  testsupport::JsonValue event;
  ASSERT_TRUE(testsupport::ParseJson(bodies[1], &event)) << bodies[1];
  EXPECT_EQ(event.Keys(), (std::vector<std::string>{"sessionId", "runId", "hypothesisId",
                                                    "location", "msg", "data"}));
  EXPECT_EQ(event.Find("msg")->text, "quote \" and \\ back");
  EXPECT_EQ(event.Find("sessionId")->text, "s\"1");
}

TEST_F(DebugEventTest, SwitchedOffSendsNothing) {
  testsupport::HttpCollector collector;
  WriteSettings("DEBUG_SERVER_URL=" + collector.url() + "\n");
  setenv("RK3576_MPP_DEBUG_REPORT", "off", 1);
  const uint64_t raised = GetDebugEventCounts().raised;
  ReportDebugEvent("A", "loc", "msg", "{}");
  EXPECT_EQ(GetDebugEventCounts().raised, raised);
  EXPECT_FALSE(collector.WaitFor(1, 300));
}

TEST_F(DebugEventTest, SettingsNeverReachAShellOrTheOptionParser) {
  testsupport::HttpCollector collector;
  setenv("RK3576_MPP_DEBUG_REPORT", "1", 1);
  const std::string hostile_sessions[] = {"x';touch pwned1;'", "$(touch pwned2)", "`touch pwned3`",
                                          "-o pwned4", "\"; touch pwned5"};
  for (const std::string& session : hostile_sessions) {
    WriteSettings("DEBUG_SERVER_URL=" + collector.url() + "\nDEBUG_SESSION_ID=" + session + "\n");
    ReportDebugEvent("A", "loc", "msg", "{}");
  }
  ASSERT_TRUE(collector.WaitFor(5, testsupport::kBackgroundWaitMs));
  const auto bodies = collector.bodies();
  for (size_t i = 0; i < bodies.size(); ++i) {
    testsupport::JsonValue event;
    ASSERT_TRUE(testsupport::ParseJson(bodies[i], &event)) << bodies[i];
    EXPECT_EQ(event.Find("sessionId")->text, hostile_sessions[i]);
  }

  const std::string hostile_urls[] = {"-o",
                                      "-opwned6",
                                      "--output=pwned7",
                                      collector.url() + "';touch pwned8;'",
                                      "$(touch pwned9)",
                                      "file://" + dir_ + "/.dbg/mpp-decode-hang.env"};
  for (const std::string& url : hostile_urls) {
    WriteSettings("DEBUG_SERVER_URL=" + url + "\n");
    ReportDebugEvent("A", "loc", "msg", "{}");
  }
  // Every curl has run before the folder is looked at.
  ASSERT_TRUE(DrainDebugEvents(std::chrono::milliseconds(testsupport::kBackgroundWaitMs)));
  for (int i = 1; i <= 9; ++i) EXPECT_FALSE(Exists("pwned" + std::to_string(i))) << i;
}

// The caller gets its call back while the post is still waiting on the
// collector: it is never the one that waits.
TEST_F(DebugEventTest, StalledCollectorNeverHoldsTheCaller) {
  testsupport::HttpCollector stalled(/*silent=*/true);
  WriteSettings("DEBUG_SERVER_URL=" + stalled.url() + "\n");
  setenv("RK3576_MPP_DEBUG_REPORT", "1", 1);
  ReportDebugEvent("A", "loc", "msg", "{}");
  ASSERT_TRUE(stalled.WaitFor(1, testsupport::kBackgroundWaitMs));
  EXPECT_EQ(stalled.ClosedByClient(), 0u) << "the post was given up before the call returned";
}

// One post waits on the stalled collector, the queue fills behind it and
// each further event pushes out the oldest waiting one: counted, not waited for.
TEST_F(DebugEventTest, StalledCollectorCostsDroppedEventsNotWaits) {
  testsupport::HttpCollector stalled(/*silent=*/true);
  WriteSettings("DEBUG_SERVER_URL=" + stalled.url() + "\n");
  setenv("RK3576_MPP_DEBUG_REPORT", "1", 1);
  const DebugEventCounts before = GetDebugEventCounts();
  ReportDebugEvent("A", "loc", "first", "{}");
  ASSERT_TRUE(
      stalled.WaitFor(1, testsupport::kBackgroundWaitMs));  // the poster is now waiting on it
  constexpr size_t kExtra = 5;
  for (size_t i = 0; i < kDebugEventQueueCapacity + kExtra; ++i) {
    ReportDebugEvent("A", "loc", "msg", "{}");
  }
  const DebugEventCounts full = GetDebugEventCounts();
  EXPECT_EQ(full.raised - before.raised, 1 + kDebugEventQueueCapacity + kExtra);
  EXPECT_EQ(full.dropped - before.dropped, kExtra);
  EXPECT_EQ(full.answered - before.answered, 0u);
  EXPECT_EQ(full.unanswered - before.unanswered, 0u);
  EXPECT_EQ(stalled.targets().size(), 1u);

  // A drain that cannot wait drops the queue; the post in flight is given
  // up within its bound, unanswered.
  EXPECT_FALSE(DrainDebugEvents(std::chrono::milliseconds(0)));
  EXPECT_TRUE(DrainDebugEvents(std::chrono::seconds(kDebugEventMaxSeconds + 10)));
  const DebugEventCounts after = GetDebugEventCounts();
  EXPECT_EQ(after.dropped - before.dropped, kDebugEventQueueCapacity + kExtra);
  EXPECT_EQ(after.unanswered - before.unanswered, 1u);
  EXPECT_EQ(after.answered - before.answered, 0u);
  EXPECT_EQ(stalled.ClosedByClient(), 1u);
}

TEST_F(DebugEventTest, AnsweringCollectorGetsEveryEventInOrder) {
  testsupport::HttpCollector collector;
  WriteSettings("DEBUG_SERVER_URL=" + collector.url() + "\n");
  setenv("RK3576_MPP_DEBUG_REPORT", "1", 1);
  const DebugEventCounts before = GetDebugEventCounts();
  constexpr int kEvents = 40;
  for (int i = 0; i < kEvents; ++i) ReportDebugEvent("A", "loc", std::to_string(i), "{}");
  // Each post is recorded before it is answered: drained means collected.
  ASSERT_TRUE(DrainDebugEvents(std::chrono::milliseconds(testsupport::kBackgroundWaitMs)));
  const auto bodies = collector.bodies();
  ASSERT_EQ(bodies.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    testsupport::JsonValue event;
    ASSERT_TRUE(testsupport::ParseJson(bodies[i], &event)) << bodies[i];
    EXPECT_EQ(event.Find("msg")->text, std::to_string(i));
  }
  const DebugEventCounts after = GetDebugEventCounts();
  EXPECT_EQ(after.raised - before.raised, static_cast<uint64_t>(kEvents));
  EXPECT_EQ(after.answered - before.answered, static_cast<uint64_t>(kEvents));
  EXPECT_EQ(after.dropped - before.dropped, 0u);
}

// The poster takes its niceness when it starts, so this holds only in a
// process whose poster has not started yet, as under ctest.
TEST_F(DebugEventTest, PosterRunsAtTheLowestPriorityByDefault) {
  if (GetDebugEventCounts().raised > 0) GTEST_SKIP() << "the poster already runs";
  SetDebugPosterNice(kDebugPosterNice);
  testsupport::HttpCollector collector;
  WriteSettings("DEBUG_SERVER_URL=" + collector.url() + "\n");
  setenv("RK3576_MPP_DEBUG_REPORT", "1", 1);
  ReportDebugEvent("A", "loc", "msg", "{}");
  // The poster has set its own priority before it posts.
  ASSERT_TRUE(DrainDebugEvents(std::chrono::milliseconds(testsupport::kBackgroundWaitMs)));
  EXPECT_EQ(ThreadsAtNice(kDebugPosterNice), 1);
}

}  // namespace
}  // namespace velkari
