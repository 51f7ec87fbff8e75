// Loading a shared library at run time by the first of several names, the
// way the doctor reaches the vendor libraries without being linked to them:
// a board image may install a library under its soname, its development name,
// or both.
#pragma once

#include <string>
#include <vector>

namespace rkdoctor {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  // The handle stays open for the life of the process: a vendor library may
  // leave threads behind that a dlclose would pull the code from under.
  ~DynamicLibrary() = default;

  // The first of `names` that dlopen loads (each as given, so the loader's
  // search path applies); not loaded() when none does, with `*error` set to
  // the loader's message for the first name.
  static DynamicLibrary OpenFirst(const std::vector<std::string>& names, std::string* error);

  bool loaded() const { return handle_ != nullptr; }
  const std::string& name() const { return name_; }  // the name that loaded
  // The file the loader opened for it, from its link map; the name when the
  // loader cannot say.
  std::string path() const;
  // The address of `symbol`, or null when the library lacks it.
  void* Symbol(const char* symbol) const;

 private:
  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace rkdoctor
