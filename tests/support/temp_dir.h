// A fresh folder under /tmp for one test, removed with everything in it
// when the object goes away.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
 public:
  // Throws when no folder can be made. The folder is readable by everyone,
  // so that a test may run the program as an unprivileged user.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
