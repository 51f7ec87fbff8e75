#include "system/internal/folder_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "system/internal/node_file.h"

namespace boardstate {
namespace internal {
namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> EntryNames(const std::string& folder) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, FolderCloser> listing(::opendir(folder.c_str()));
  if (!listing) return names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

std::vector<std::string> SubfolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (std::string& name : EntryNames(folder)) {
    if (IsFolder(folder + "/" + name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::int64_t> NumberBetween(const std::string& name, const std::string& prefix,
                                          const std::string& suffix) {
  if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
  const std::string digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!AllDigits(digits)) return std::nullopt;
  return ParseInteger(digits);
}

std::vector<std::string> NumberedSubfolderNames(const std::string& folder,
                                                const std::string& prefix) {
  std::vector<std::pair<std::int64_t, std::string>> numbered;
  for (std::string& name : SubfolderNames(folder)) {
    if (const auto number = NumberBetween(name, prefix)) {
      numbered.emplace_back(*number, std::move(name));
    }
  }
  // Names are unique; "policy04" and "policy4" tie on the number and keep
  // their name order.
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> names;
  for (auto& entry : numbered) names.push_back(std::move(entry.second));
  return names;
}

}  // namespace internal
}  // namespace boardstate
