// The hidden files a report set is written through, and the file steps that
// both its writer and the recovery of a killed writer's leftovers take.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::report_files {

extern const char* const kTemporary;  // the new text, not yet renamed
extern const char* const kKept;       // the earlier version of a report
extern const char* const kAbsent;     // the report did not exist before

std::string FolderOf(const std::string& path);
std::string LeafOf(const std::string& path);
// `.<name>.<kind>.<pid>` beside `path`.
std::string HiddenPath(const std::string& path, const char* kind, const std::string& pid);

// The whole file, not following a symbolic link.
bool ReadAll(const std::string& path, std::string* text);
bool ReadLink(const std::string& path, std::string* target);
void SyncFolder(const std::string& folder);
// Removes `paths`, leaving errno as the failure that led here set it.
void RemoveAll(const std::vector<std::string>& paths);

}  // namespace tarnwick::report_files
