// Listing the device folders of a sysfs class or subsystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardstate {
namespace internal {

// Names of the entries of `folder` that are folders or links to folders,
// sorted; empty when it cannot be listed.
std::vector<std::string> SubfolderNames(const std::string& folder);

// Subfolders named `prefix` followed by a decimal number ("policy4",
// "thermal_zone10"), sorted by that number.
std::vector<std::string> NumberedSubfolderNames(const std::string& folder,
                                                const std::string& prefix);

// Names of the entries of `folder` (of any kind), unsorted.
std::vector<std::string> EntryNames(const std::string& folder);

// The number in `name` when it is exactly prefix + digits + suffix.
std::optional<std::int64_t> NumberBetween(const std::string& name, const std::string& prefix,
                                          const std::string& suffix = "");

}  // namespace internal
}  // namespace boardstate
