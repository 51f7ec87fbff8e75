// Pieces of the one-line verdict texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boardstate {
namespace internal {

// Control characters (below 0x20, and 0x7f) become '?', so a name read from
// the board cannot break a log line.
std::string Printable(const std::string& text);

// Millidegrees as degrees with one decimal, truncated toward zero: 95049 ->
// "95.0", -5500 -> "-5.5".
std::string FormatCelsius(std::int64_t millidegrees);

std::string Joined(const std::vector<std::string>& pieces, const std::string& separator);

}  // namespace internal
}  // namespace boardstate
