#include "doctor/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

#include <utility>

namespace rkdoctor {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), name_(std::move(other.name_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  handle_ = std::exchange(other.handle_, nullptr);
  name_ = std::move(other.name_);
  return *this;
}

DynamicLibrary DynamicLibrary::OpenFirst(const std::vector<std::string>& names,
                                         std::string* error) {
  DynamicLibrary library;
  error->clear();
  for (const std::string& name : names) {
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
      library.handle_ = handle;
      library.name_ = name;
      error->clear();
      return library;
    }
    const char* message = dlerror();
    if (error->empty()) *error = message != nullptr ? message : "cannot be loaded";
  }
  if (names.empty()) *error = "no name to load";
  return library;
}

std::string DynamicLibrary::path() const {
  if (handle_ == nullptr) return "";
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
      map->l_name[0] != '\0') {
    return map->l_name;
  }
  return name_;
}

void* DynamicLibrary::Symbol(const char* symbol) const {
  if (handle_ == nullptr) return nullptr;
  dlerror();
  return dlsym(handle_, symbol);
}

}  // namespace rkdoctor
