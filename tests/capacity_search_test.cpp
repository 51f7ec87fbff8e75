// The stream search over stand-in platforms whose capacity is known, and the
// deadline bookkeeping of one paced stream.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "capacity/harness/deadline_book.h"
#include "capacity/stream_search.h"

namespace tarnwick::capacity {
namespace {

struct SearchCase {
  std::string name;
  int max_streams;
  std::function<bool(int)> sustains;
  std::vector<int> tried;
  int answer;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

std::function<bool(int)> UpTo(int capacity) {
  return [capacity](int n) { return n <= capacity; };
}

class StreamSearchTable : public ::testing::TestWithParam<SearchCase> {};

TEST_P(StreamSearchTable, TriesTheExpectedSequenceAndAnswers) {
  const SearchCase& c = GetParam();
  const SearchOutcome outcome = SearchStreams(c.max_streams, [&](int n) {
    return c.sustains(n) ? Trial::kSustained : Trial::kNotSustained;
  });
  EXPECT_EQ(outcome.tried, c.tried);
  EXPECT_EQ(outcome.answer, c.answer);
  EXPECT_FALSE(outcome.stopped);
  EXPECT_EQ(std::set<int>(outcome.tried.begin(), outcome.tried.end()).size(), outcome.tried.size())
      << "no N is measured twice";
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, StreamSearchTable,
    ::testing::Values(
        SearchCase{"none", 16, UpTo(0), {1}, 0}, SearchCase{"one", 16, UpTo(1), {1, 2}, 1},
        SearchCase{"five", 16, UpTo(5), {1, 2, 4, 8, 6, 5}, 5},
        SearchCase{"eight", 16, UpTo(8), {1, 2, 4, 8, 16, 12, 10, 9}, 8},
        SearchCase{"capped_at_a_power_of_two", 16, UpTo(64), {1, 2, 4, 8, 16}, 16},
        SearchCase{"capped_between_powers", 10, UpTo(64), {1, 2, 4, 8, 10}, 10},
        SearchCase{"fails_just_at_the_cap", 10, UpTo(9), {1, 2, 4, 8, 10, 9}, 9},
        SearchCase{"single_stream_allowed", 1, UpTo(64), {1}, 1},
        // 4 fails although 5 and 6 would hold: the search answers from what
        // it saw, the largest success next to a failure.
        SearchCase{"not_monotonic", 16, [](int n) { return n != 4 && n <= 6; }, {1, 2, 4, 3}, 3}),
    [](const ::testing::TestParamInfo<SearchCase>& param) { return param.param.name; });

TEST(StreamSearch, StopsAtOnceAndKeepsWhatItKnew) {
  std::vector<int> seen;
  const SearchOutcome outcome = SearchStreams(16, [&](int n) {
    seen.push_back(n);
    return n < 4 ? Trial::kSustained : Trial::kStop;
  });
  EXPECT_EQ(outcome.tried, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(seen, outcome.tried);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.answer, 2);
}

using std::chrono::milliseconds;

TEST(DeadlineBook, AFrameMissesWhenItEndsAfterTheNextIsDue) {
  const Clock::time_point t0{};
  DeadlineBook book(milliseconds(10), 100);
  for (int i = 0; i < 99; ++i) {
    const Clock::time_point due = t0 + milliseconds(10 * i);
    book.Record(due, due, due + milliseconds(10));  // exactly on the deadline: made
  }
  EXPECT_TRUE(book.Sustained());
  const Clock::time_point last_due = t0 + milliseconds(990);
  book.Record(last_due, last_due, last_due + milliseconds(11));
  const InstanceFigures figures = book.Figures();
  EXPECT_EQ(figures.frames, 100);
  EXPECT_EQ(figures.missed, 1);
  EXPECT_TRUE(book.Sustained()) << "1% missed is still real time";
  EXPECT_NEAR(figures.fps, 100.0, 0.2) << "a stream on time reads its target rate";
  EXPECT_EQ(figures.latencies_us.front(), 10000u);

  book.CountUnprocessed(1);
  EXPECT_EQ(book.Figures().missed, 2);
  EXPECT_FALSE(book.Sustained()) << "frames that never ran are missed too";
}

TEST(DeadlineBook, AStreamFallingBehindReadsItsRealRate) {
  const Clock::time_point t0{};
  DeadlineBook book(milliseconds(10), 10);
  Clock::time_point free_at = t0;
  for (int i = 0; i < 10; ++i) {
    const Clock::time_point due = t0 + milliseconds(10 * i);
    const Clock::time_point start = std::max(due, free_at);
    free_at = start + milliseconds(20);  // every frame takes two intervals
    book.Record(due, start, free_at);
  }
  const InstanceFigures figures = book.Figures();
  EXPECT_EQ(figures.missed, 10) << "every frame ended after the next was due";
  EXPECT_NEAR(figures.fps, 50.0, 0.1);
  EXPECT_FALSE(book.Sustained());
}

TEST(DeadlineBook, AnUnpacedInstanceHasNoDeadlinesAndNoFramesIsNotSustained) {
  DeadlineBook unpaced(Clock::duration::zero(), 2);
  EXPECT_FALSE(unpaced.Sustained());
  const Clock::time_point t0{};
  unpaced.Record(t0, t0, t0 + milliseconds(500));
  unpaced.Record(t0 + milliseconds(500), t0 + milliseconds(500), t0 + milliseconds(1000));
  EXPECT_EQ(unpaced.Figures().missed, 0);
  EXPECT_DOUBLE_EQ(unpaced.Figures().fps, 2.0);
  EXPECT_TRUE(unpaced.Sustained());
}

}  // namespace
}  // namespace tarnwick::capacity
