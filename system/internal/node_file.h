// Tolerant reads of single kernel nodes (sysfs attributes, procfs files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardstate {
namespace internal {

// Larger nodes are refused rather than cut: a cut number would read as
// another number.
constexpr std::size_t kMaxNodeBytes = 64 * 1024;

// The whole content of a regular file (symlinks followed) of at most
// kMaxNodeBytes; nothing when it cannot be opened or read, or is a folder,
// FIFO, device or larger.
std::optional<std::string> ReadNodeFile(const std::string& path);

// The content without trailing newlines and NULs; nothing when that leaves
// it empty.
std::optional<std::string> ReadTextNode(const std::string& path);

// The whole text, trimmed of white space and NULs, as a decimal integer with
// an optional minus sign; nothing on anything else or on overflow.
std::optional<std::int64_t> ParseInteger(const std::string& text);

// The pieces of `text` between any of the `separators`, empty ones included.
std::vector<std::string> SplitText(const std::string& text, const std::string& separators);

std::optional<std::int64_t> ReadIntegerNode(const std::string& path);

// No clock runs at 0 Hz: a value of 0 or below is absent.
std::optional<std::int64_t> ValidFrequency(std::optional<std::int64_t> value);
std::optional<std::int64_t> ReadFrequencyNode(const std::string& path);

// -273000 millidegrees and below is what drivers report for a failed sensor.
std::optional<std::int64_t> ValidTemperature(std::optional<std::int64_t> value);
std::optional<std::int64_t> ReadTemperatureNode(const std::string& path);

}  // namespace internal
}  // namespace boardstate
