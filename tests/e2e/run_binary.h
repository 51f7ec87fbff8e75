// Runs the built rk3576-bench binary in a folder of its own and collects what
// it printed and wrote.
#pragma once

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_bounds.h"

namespace e2e {

using testsupport::TempDir;

struct RunResult {
  int exit_code = -1;  // 128 + the signal's number when a signal ended it
  std::string out;
  std::string err;
  long max_rss_kb = 0;  // the child's peak resident memory
};

struct RunOptions {
  std::string binary;  // default: the built program
  std::string cwd;     // required
  std::vector<std::string> args;
  // Extra NAME=value entries. RKBENCH_SYSTEM_ROOT_LATER is the system fixture
  // unless set here: the idle check then measures nothing and takes no time;
  // "RKBENCH_SYSTEM_ROOT_LATER=" makes it wait its second.
  std::vector<std::string> environment;
  std::string as_user;  // numeric uid (and gid) to run as through setpriv when root
  // RunningBench only: standard error on a pseudo-terminal, as in an
  // interactive shell, so that the program draws its status line there.
  bool error_on_terminal = false;
};

RunResult RunBench(const RunOptions& options);

// RunBench with the standard streams in `closed` (1, 2) on a pipe whose
// reader has already gone, as after `| head -n 2`: every write to them
// fails. The program starts with SIGPIPE at its default action, as from a
// shell.
RunResult RunBenchIntoClosedPipes(const RunOptions& options, const std::vector<int>& closed);

// The program running in the background, for tests that act while it runs.
// Its output goes to files, so what it logged can be read at any moment.
class RunningBench {
 public:
  explicit RunningBench(const RunOptions& options);
  ~RunningBench();  // kills the child if the test never waited for it
  RunningBench(const RunningBench&) = delete;
  RunningBench& operator=(const RunningBench&) = delete;

  // True once standard output holds `text`; false after `timeout_ms`, or when
  // the child ended without printing it.
  bool WaitForOutput(const std::string& text, int timeout_ms = testsupport::kBackgroundWaitMs);
  // The same for standard error, e.g. a status line on the terminal.
  bool WaitForErrorOutput(const std::string& text, int timeout_ms = testsupport::kBackgroundWaitMs);
  void Signal(int signal_number);
  RunResult Wait();

 private:
  bool WaitForText(const std::string& path, const std::string& text, int timeout_ms);
  void Reap();

  TempDir capture_;
  int pid_ = -1;
  bool reaped_ = false;
  std::thread terminal_reader_;  // copies the terminal's bytes into the stderr file
};

// Runs with standard output and standard error on one pseudo-terminal, which
// passes bytes through untranslated; RunResult::out holds what it showed.
RunResult RunBenchOnTerminal(const RunOptions& options);

// One resolution and one model with a few frames each, then `extra`.
std::vector<std::string> SmallRun(std::vector<std::string> extra = {});

bool EndsWith(const std::string& text, const std::string& tail);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The names in a folder, without "." and "..".
std::set<std::string> FolderEntries(const std::string& folder);
std::vector<std::string> Lines(const std::string& text);

}  // namespace e2e
