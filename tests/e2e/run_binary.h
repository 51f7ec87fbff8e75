// Runs the built rk3576-bench binary in a folder of its own and collects what
// it printed and wrote.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace e2e {

using testsupport::TempDir;

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string binary;  // default: the built program
  std::string cwd;     // required
  std::vector<std::string> args;
  std::vector<std::string> environment;  // extra NAME=value entries
  std::string as_user;  // numeric uid (and gid) to run as through setpriv when root
};

RunResult RunBench(const RunOptions& options);

// Runs with standard output and standard error on one pseudo-terminal, which
// passes bytes through untranslated; RunResult::out holds what it showed.
RunResult RunBenchOnTerminal(const RunOptions& options);

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

}  // namespace e2e
