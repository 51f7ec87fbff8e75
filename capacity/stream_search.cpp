#include "capacity/stream_search.h"

#include <algorithm>

namespace tarnwick::capacity {

SearchOutcome SearchStreams(int max_streams, const std::function<Trial(int)>& try_n) {
  SearchOutcome outcome;
  if (max_streams < 1) return outcome;
  // Returns false when the search must stop.
  auto attempt = [&](int n, bool* sustained) {
    outcome.tried.push_back(n);
    const Trial trial = try_n(n);
    outcome.stopped = trial == Trial::kStop;
    *sustained = trial == Trial::kSustained;
    return !outcome.stopped;
  };
  int good = 0;               // largest N seen sustained
  int bad = max_streams + 1;  // smallest N seen failing
  for (int n = 1; n <= max_streams;) {
    bool sustained = false;
    if (!attempt(n, &sustained)) break;
    if (!sustained) {
      bad = n;
      break;
    }
    good = n;
    if (n == max_streams) break;
    n = std::min(n * 2, max_streams);
  }
  while (!outcome.stopped && bad - good > 1 && bad <= max_streams) {
    const int mid = good + (bad - good) / 2;
    bool sustained = false;
    if (!attempt(mid, &sustained)) break;
    (sustained ? good : bad) = mid;
  }
  outcome.answer = good;
  return outcome;
}

}  // namespace tarnwick::capacity
