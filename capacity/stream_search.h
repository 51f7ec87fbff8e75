// The search for the largest number of streams that all keep real time:
// double N from 1 until a try fails, then bisect between the last success and
// the first failure. It assumes that more streams never do better; where the
// platform is not monotonic the answer is the largest N the search saw
// sustained next to one it saw fail, and every N tried is reported so that a
// reader can tell.
#pragma once

#include <functional>
#include <vector>

namespace tarnwick::capacity {

enum class Trial {
  kSustained,
  kNotSustained,  // missed deadlines, failed or timed out
  kStop,          // the run was interrupted: no further N is tried
};

struct SearchOutcome {
  std::vector<int> tried;  // in the order tried, each N once
  int answer = 0;          // 0 when even one stream failed
  bool stopped = false;    // a trial said kStop; `answer` is what was known then
};

// Tries N in [1, max_streams] through `try_n`.
SearchOutcome SearchStreams(int max_streams, const std::function<Trial(int)>& try_n);

}  // namespace tarnwick::capacity
