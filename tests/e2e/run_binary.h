// Runs the built rk3576-bench binary in a folder of its own and collects what
// it printed and wrote.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A fresh folder under /tmp, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunOptions {
  std::string binary;                    // default: the built program
  std::string cwd;                       // required
  std::vector<std::string> args;
  std::vector<std::string> environment;  // extra NAME=value entries
  std::string as_user;                   // numeric uid (and gid) to run as through setpriv when root
};

RunResult RunBench(const RunOptions& options);

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

}  // namespace e2e
