// Small helpers shared by the runner and the report builders: paths, CSV
// fields and whole-file writes. None of them logs; failures show only in the
// result.
#pragma once

#include <string>

namespace tarnwick {

// base + "/" + leaf, without doubling a trailing "/" of base; an empty side
// yields the other one unchanged. Nothing else is normalised.
std::string JoinPath(const std::string& base, const std::string& leaf);

// The process's working directory, or "." when it cannot be determined.
std::string CurrentWorkingDirectory();

// `path` when it starts with "/", else joined to the working directory, so
// that a run's folder stays the same whatever it changes directory to.
std::string AbsolutePath(const std::string& path);

// The field quoted for CSV when it holds a comma, a double quote or a line
// feed (inner quotes doubled); otherwise the field unchanged.
std::string CsvEscape(const std::string& field);

// Creates or truncates `path` and writes `content` as is. True only when every
// byte reached the file and it was closed without error; no directories are
// created, and a partly written file is left behind.
bool WriteTextFile(const std::string& path, const std::string& content);

}  // namespace tarnwick
